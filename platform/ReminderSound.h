#pragma once
// The reminder sound: a short wave played asynchronously through the
// desktop's event-sound service (libcanberra). A new one cuts off the one
// still playing; without a sound device nothing fails and one line on
// stderr says so, however many reminders follow.

#include <QByteArray>

#include <filesystem>

struct ca_context;

namespace lumiq {

// The port the reminder window plays through; tests fake it.
class IReminderSound {
public:
    virtual ~IReminderSound() = default;
    // Starts the sound and returns at once, stopping an earlier one.
    virtual void Play() = 0;
};

class ReminderSound : public IReminderSound {
public:
    // wave: the RIFF bytes to play. They are written once, on the first
    // Play, to a file in cacheDir (empty: $XDG_RUNTIME_DIR, else
    // $XDG_CACHE_HOME, else ~/.cache), since the sound service plays files,
    // not memory. A file already there is reused only when it is this
    // user's own regular file with the same bytes.
    explicit ReminderSound(QByteArray wave, std::filesystem::path cacheDir = {});
    ~ReminderSound() override;
    ReminderSound(const ReminderSound&) = delete;
    ReminderSound& operator=(const ReminderSound&) = delete;

    void Play() override;

    // Where the wave is (or will be) written.
    std::filesystem::path WaveFile() const { return m_waveFile; }

private:
    bool EnsureWaveFile();
    int OpenContext(); // a libcanberra result code
    // One line on stderr for the whole run, whichever sound failed first.
    static void ReportNoDeviceOnce(int error);

    QByteArray m_wave;
    std::filesystem::path m_waveFile;
    bool m_fileWritten = false;
    ca_context* m_context = nullptr;
    bool m_contextFailed = false;
};

} // namespace lumiq
