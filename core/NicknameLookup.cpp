#include "core/NicknameLookup.h"

#include "core/ServiceEndpoints.h"
#include "platform/HttpClient.h"
#include "xml/CXmlDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace lumiq {
namespace {

// The temporary copy of one feed. It is created when the first body bytes
// arrive (so a request that fails before answering touches no file) and
// removed when this object ends, on every path. Whatever else stands at its
// name (a link, a FIFO, a device, a file of another user or with other
// names) is refused and left alone: writing fails as on a full disk.
class FeedFile {
public:
    explicit FeedFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~FeedFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
        if (m_bCreated) {
            std::error_code ec;
            std::filesystem::remove(m_path, ec);
        }
    }
    FeedFile(const FeedFile&) = delete;
    FeedFile& operator=(const FeedFile&) = delete;

    bool WriteLine(std::string_view line)
    {
        if (!Open())
            return false;
        if (std::fwrite(line.data(), 1, line.size(), m_pFile) != line.size() || std::fputc('\n', m_pFile) == EOF) {
            m_bWriteFailed = true;
            return false;
        }
        return true;
    }

    // Creates the file if no line came, then flushes and closes it.
    bool Finish()
    {
        if (!Open())
            return false;
        const bool closed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        m_bWriteFailed = m_bWriteFailed || !closed;
        return !m_bWriteFailed;
    }

    // The file could not be made at all (no such folder, no permission).
    bool CreateFailed() const { return m_bCreateFailed; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    bool Open()
    {
        if (m_pFile)
            return true;
        if (m_bCreated || m_bCreateFailed || m_bRefused)
            return false;
        // Never follow a link, never wait for a FIFO's reader, and look at
        // what was opened before emptying it.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              0600);
        if (fd < 0) {
            const bool refused = errno == ELOOP || errno == ENXIO; // a link; a FIFO or socket
            m_bRefused = refused;
            m_bCreateFailed = !refused;
            return false;
        }
        if (!IsOwnPlainFile(fd)) {
            ::close(fd);
            m_bRefused = true;
            return false;
        }
        m_bCreated = true; // ours from here on: removed at the end
        if (::ftruncate(fd, 0) != 0 || !(m_pFile = ::fdopen(fd, "wb"))) {
            ::close(fd);
            m_bWriteFailed = true;
            return false;
        }
        return true;
    }

    static bool IsOwnPlainFile(int fd)
    {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
    }

    std::filesystem::path m_path;
    std::FILE* m_pFile = nullptr;
    bool m_bCreated = false;
    bool m_bCreateFailed = false;
    bool m_bRefused = false; // something not ours stands at the name
    bool m_bWriteFailed = false;
};

// The first "title" of the first "channel" under the root. No step is
// checked: a failed step leaves the position where the next one starts.
std::string ChannelTitle(const std::filesystem::path& feedPath)
{
    CXmlDoc doc;
    doc.LoadFile(feedPath);
    doc.FindElement();
    doc.IntoElement();
    doc.FindElement("channel");
    doc.FindChildElement("title");
    return doc.GetChildText();
}

} // namespace

NicknameResult LookupNickname(const ServiceEndpoints& endpoints, const std::string& account, int rowIndex,
                              const std::filesystem::path& dataDir, std::string& nickname, const CancelFlag* cancel,
                              const HttpOptions& options)
{
    try {
        // No data directory (none could be found or made) is no place for
        // the file; an empty path would put it in the working directory.
        if (dataDir.empty())
            return NicknameResult::FileFailed;
        FeedFile file(dataDir / ("temp" + std::to_string(rowIndex) + ".xml"));
        const HttpResult response = HttpClient::GetLines(
            GetFeedRequestUrl(endpoints, account), [&file](std::string_view line) { return file.WriteLine(line); },
            cancel, options);
        if (file.CreateFailed())
            return NicknameResult::FileFailed;
        if (!response.ok)
            return NicknameResult::RequestFailed;
        if (!file.Finish())
            return file.CreateFailed() ? NicknameResult::FileFailed : NicknameResult::RequestFailed;
        nickname = ChannelTitle(file.Path());
        return NicknameResult::Found;
    } catch (...) {
        return NicknameResult::RequestFailed;
    }
}

NicknameResult LookupNickname(const ServiceEndpoints& endpoints, const std::string& account, int rowIndex,
                              const std::filesystem::path& dataDir, std::string& nickname, const CancelFlag* cancel)
{
    return LookupNickname(endpoints, account, rowIndex, dataDir, nickname, cancel, HttpOptions{});
}

} // namespace lumiq
