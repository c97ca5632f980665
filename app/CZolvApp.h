#pragma once
// The program's start-up: one running copy per user (a later copy says so,
// brings the running copy's main window forward and ends), the program
// directory, the data directory and the preferences root, then the main
// window until it closes.

#include <QString>

#include <filesystem>
#include <memory>
#include <string>

namespace lumiq {

class SingleInstance;

class CZolvApp {
public:
    static constexpr const char* kAlreadyRunning = "应用程序已经在运行!";

    // Takes the launcher's activation token from the environment: make it
    // before the QApplication, which may take the token away.
    CZolvApp();
    ~CZolvApp();

    // Runs the start-up and, for the first copy, the main window until it
    // closes. Needs a QApplication. Returns the process's exit code.
    int Run();

    const std::filesystem::path& ProgramDir() const { return m_strProgramDir; }
    const std::string& AppName() const { return m_strAppName; }

private:
    void TellAlreadyRunning();
    int RunMainWindow();

    std::unique_ptr<SingleInstance> m_pInstance; // held for the whole run
    QString m_activationToken;                   // handed on by a later copy
    std::filesystem::path m_strProgramDir;
    std::string m_strAppName;
};

} // namespace lumiq
