/*
 * Tests set up the fakes by filling their public queues and tables, drive the code under test,
 * then check the recorded calls. FakePrompts takes scripted answers from the front of each queue
 * and falls back to a default once a queue is empty; its onAsk hook lets a test act while a
 * message or nickname prompt is still open. ScriptedService answers probes and nickname lookups
 * from maps with fallback values, and can read the model's row count through rowCount when each
 * lookup runs. RecordingObserver turns each model notification into a Notice, so a whole sequence
 * can be compared in one EXPECT_EQ.
 */
#pragma once
// Fixtures shared by the contact tests: a temporary data directory, file
// helpers, a prompts object that records what was asked and answers from a
// script, an account service answering from tables and a model observer
// that records the notifications.

#include "contacts/ContactListModel.h"
#include "contacts/IAccountService.h"
#include "contacts/IContactPrompts.h"
#include "tests/support/StoreText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumiq::test {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, with no newline translation; a file that cannot be opened
// gives an empty string.
inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    // Truncates first, so the file holds exactly these bytes afterwards and nothing of its old
    // contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What the prompts were asked, in order.
struct AskedPrompt {
    // Only the member that matches kind carries the request; the other two stay
    // default-constructed.
    enum Kind { Message, SaveFile, OpenFile, Nickname } kind;
    MessagePrompt message;
    FilePrompt file;
    RenamePrompt rename;
};

class FakePrompts : public IContactPrompts {
public:
    PromptAnswer ShowMessage(const MessagePrompt& message) override
    {
        // Records the prompt before onAsk runs, so a hook that inspects asked already sees this
        // prompt.
        asked.push_back({AskedPrompt::Message, message, {}, {}});
        if (onAsk)
            onAsk();
        // A box with only an OK button never takes a queued answer, so the queue is saved for the
        // next box that offers a choice; an empty queue also answers Ok.
        if (message.buttons == PromptButtons::Ok || messageAnswers.empty())
            return PromptAnswer::Ok;
        const PromptAnswer answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }
    std::optional<fs::path> AskSaveFile(const FilePrompt& dialog) override
    {
        // Save and open prompts share one fileAnswers queue, so answers are used in call order
        // across both kinds, and neither runs onAsk.
        asked.push_back({AskedPrompt::SaveFile, {}, dialog, {}});
        return NextFile();
    }
    std::optional<fs::path> AskOpenFile(const FilePrompt& dialog) override
    {
        asked.push_back({AskedPrompt::OpenFile, {}, dialog, {}});
        return NextFile();
    }
    std::optional<std::string> AskNickname(const RenamePrompt& dialog) override
    {
        asked.push_back({AskedPrompt::Nickname, {}, {}, dialog});
        // Unlike the file prompts, the nickname prompt runs onAsk, so a test can change the model
        // while the rename prompt is open.
        if (onAsk)
            onAsk();
        if (nicknameAnswers.empty())
            return std::nullopt;
        // A queued nullopt stands for a cancelled prompt, just like an empty queue.
        std::optional<std::string> answer = nicknameAnswers.front();
        nicknameAnswers.pop_front();
        return answer;
    }

    // Keeps only message boxes and their order, dropping file and nickname prompts.
    std::vector<MessagePrompt> Messages() const
    {
        std::vector<MessagePrompt> out;
        for (const AskedPrompt& a : asked)
            if (a.kind == AskedPrompt::Message)
                out.push_back(a.message);
        return out;
    }

    std::deque<PromptAnswer> messageAnswers;                // for OK/Cancel boxes; default OK
    std::deque<std::optional<fs::path>> fileAnswers;        // nullopt = cancelled; default cancelled
    std::deque<std::optional<std::string>> nicknameAnswers; // default cancelled
    std::function<void()> onAsk;                            // runs while a modal prompt is "open"
    std::vector<AskedPrompt> asked;

private:
    std::optional<fs::path> NextFile()
    {
        // An empty queue means the user cancelled.
        if (fileAnswers.empty())
            return std::nullopt;
        std::optional<fs::path> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
};

// buttons defaults to Ok, so callers only pass it for boxes that offer a choice.
inline void ExpectMessage(const MessagePrompt& got, const std::string& text, const std::string& caption,
                          PromptIcon icon, PromptButtons buttons = PromptButtons::Ok)
{
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.caption, caption);
    EXPECT_EQ(got.icon, icon);
    EXPECT_EQ(got.buttons, buttons);
}

class ScriptedService : public IAccountService {
public:
    struct Lookup {
        LookupOutcome outcome = LookupOutcome::Found;
        std::string nickname;
    };
    struct LookupCall {
        std::string account;
        int row;
        int rowsAtCall; // rows in the model when the lookup ran
    };

    int ProbeAccount(int kind, const std::string& account) override
    {
        // The call is logged before onProbe runs, so the hook sees its own probe in probes.
        probes.emplace_back(kind, account);
        if (onProbe)
            onProbe(account);
        const auto it = states.find({kind, account});
        // Accounts with no scripted entry get defaultState, which is 0 unless a test changes it.
        return it == states.end() ? defaultState : it->second;
    }
    LookupOutcome LookupAccountNickname(const std::string& account, int rowIndex, std::string& nickname) override
    {
        // rowsAtCall is -1 when no rowCount function is set; otherwise it records the model size
        // at the moment of the lookup.
        lookups.push_back({account, rowIndex, rowCount ? rowCount() : -1});
        const auto it = nicknames.find(account);
        const Lookup answer = it == nicknames.end() ? defaultLookup : it->second;
        // The out parameter is written only on Found, so other outcomes leave the caller's
        // nickname untouched.
        if (answer.outcome == LookupOutcome::Found)
            nickname = answer.nickname;
        return answer.outcome;
    }

    // Keyed by (kind, account), so one account can answer differently for different kinds.
    std::map<std::pair<int, std::string>, int> states;
    int defaultState = 0;
    std::map<std::string, Lookup> nicknames;
    Lookup defaultLookup;
    std::function<int()> rowCount;
    std::function<void(const std::string& account)> onProbe; // runs while the probe is "in flight"
    std::vector<std::pair<int, std::string>> probes;
    std::vector<LookupCall> lookups;
};

struct Notice {
    // A change notice always has count 1, so all three kinds compare with the same operator==.
    char what; // 'i' inserted, 'r' removed, 'c' changed
    int first;
    int count;
    bool operator==(const Notice&) const = default;
};

// Lets gtest print a Notice as, for example, c(3,1) when an expectation fails.
inline void PrintTo(const Notice& n, std::ostream* os) { *os << n.what << '(' << n.first << ',' << n.count << ')'; }

class RecordingObserver : public IContactListObserver {
public:
    void OnRowsInserted(int first, int count) override { notices.push_back({'i', first, count}); }
    void OnRowsRemoved(int first, int count) override { notices.push_back({'r', first, count}); }
    void OnRowChanged(int row) override { notices.push_back({'c', row, 1}); }
    std::vector<Notice> notices;
};

} // namespace lumiq::test
