#pragma once
// One contact's history: a timeline of the last kDays local days, the table
// of its recorded changes in that time, newest first, and their export as
// CSV (UTF-8 with a byte-order mark, so that spreadsheets read it as such;
// the same columns as the command line's --history --csv).
//
// The database is read on a thread of the dialog's own through a separate
// read-only connection, so opening the dialog never waits on the database,
// whatever the refresh worker is writing; the table fills once the read is
// done (IsLoaded). Closing the dialog waits for a read still under way, which
// is bounded by SQLite's short busy timeout.

#include "core/HistoryRecorder.h"

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

namespace lumiq {

class HistoryTimelineView;
class IContactPrompts;

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDays = 7;

    struct Contact {
        int kind = 0;
        std::string account;    // GBK
        std::string nickname;   // GBK
        bool onlineNow = false; // as the list shows it
    };

    // prompts: the save-file dialog (it keeps the folder chosen last) and the
    // message on a failed write. nowMs: UTC milliseconds, the time the
    // timeline runs up to.
    HistoryDialog(Contact contact, std::filesystem::path database, IContactPrompts& prompts, std::int64_t nowMs,
                  QWidget* parent = nullptr);
    ~HistoryDialog() override;

    bool IsLoaded() const { return m_loaded; }
    // The changes within the window, oldest first (what the CSV holds).
    const std::vector<HistoryEvent>& Events() const { return m_events; }
    // Writes the CSV to file; false when it could not be written.
    bool WriteCsv(const std::filesystem::path& file) const;
    void OnExportCsv();

private:
    struct ReadResult {
        std::vector<HistoryEvent> events; // led by the state before the window, if any
        std::optional<std::int64_t> lastOnline;
    };

    void CreateControls();
    void StartReading(std::filesystem::path database);
    void ShowHistory();
    void FillTable();

    Contact m_contact;
    IContactPrompts& m_prompts;
    std::int64_t m_nowMs;
    std::int64_t m_windowStartMs;
    ReadResult m_read;                  // written by the reader thread until it ends
    std::vector<HistoryEvent> m_events; // within the window
    bool m_loaded = false;
    QThread* m_reader = nullptr;

    HistoryTimelineView* m_timeline = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_btnExport = nullptr;
};

} // namespace lumiq
