/*
 * Tests file loading and saving in CXmlDoc, including encoding conversion between UTF-8 and the
 * code-page text the document holds, plus the static encoding helpers. The Files fixture gives
 * each test its own temporary directory and removes it afterwards; Write and Read move raw bytes,
 * and EntriesIn counts directory entries to show that no temporary file is left. Load and save
 * cases are table-driven and check the result, the resulting text or file bytes, and the status
 * text. Other tests cover failure paths, permission and symlink handling, long names, and saves
 * refused under enforced permissions, which run on a thread with the override capabilities
 * dropped.
 */
#include "xml/CXmlDoc.h"

#include "tests/xml/XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace lumiq;
namespace fs = std::filesystem;

namespace {

const std::string kZhongGbk = "\xd6\xd0"; // U+4E2D
// The same character as kZhongGbk, in UTF-8; loading converts one into the other.
const std::string kZhongUtf8 = "\xe4\xb8\xad";
const std::string kWenGbk = "\xce\xc4"; // U+6587
const std::string kWenUtf8 = "\xe6\x96\x87";

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so pattern then holds the created directory's name.
        char pattern[] = "/tmp/lumiq-xml-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner permissions are added back first so that remove_all can enter directories a test
        // made read-only; the error_code overloads keep teardown from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes)
    {
        fs::path p = m_dir / name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int EntriesIn(const fs::path& dir) const
    {
        int n = 0;
        for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    fs::path m_dir;
};

// Runs fn on a thread whose effective capabilities lack the permission
// overrides, so that file permissions hold even when the tests run as root.
// Capabilities are per thread, so the rest of the process keeps its own.
void WithPermissionsEnforced(const std::function<void()>& fn)
{
    // The work runs on a fresh thread, so dropping capabilities there leaves the test's own thread
    // as it was.
    std::thread worker([&] {
        if (::geteuid() == 0) {
            // Version 3 capability sets span two 32-bit words, hence the two data structs; pid 0
            // selects the calling thread.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        }
        fn();
    });
    worker.join();
}

// One load row: file bytes, the expected return value, the resulting text and the status text.
struct LoadCase {
    const char* name;
    std::string bytes;
    bool result;
    std::string text;
    std::string status;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadRules : public Files, public ::testing::WithParamInterface<LoadCase> {};

// Loads from a real file under the fixture's directory, so size reporting and encoding detection
// both take part.
TEST_P(LoadRules, ReadsTheseBytesIntoTheText)
{
    const LoadCase& c = GetParam();
    CXmlDoc doc;
    EXPECT_EQ(doc.LoadFile(Write("in.xml", c.bytes)), c.result);
    EXPECT_EQ(doc.GetDocumentText(), c.text);
    EXPECT_EQ(doc.GetStatusText(), c.status);
    EXPECT_EQ(lumiq::testing::CheckXmlIndex(doc), "");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, LoadRules,
    ::testing::Values(
        LoadCase{"EmptyFile", "", false, "", "0 bytes, Empty document"},
        LoadCase{"GB2312IsKept",
                 "<?xml version='1.0' encoding='GB2312'?>\r\n<" + kZhongGbk + ">" + kWenGbk + "</" + kZhongGbk + ">",
                 true,
                 "<?xml version='1.0' encoding='GB2312'?>\r\n<" + kZhongGbk + ">" + kWenGbk + "</" + kZhongGbk + ">",
                 "52 bytes"},
        LoadCase{"NoDeclarationIsUtf8", "<r>" + kZhongUtf8 + "</r>", true, "<r>" + kZhongGbk + "</r>", "10 bytes"},
        LoadCase{"LowerCaseUtf8", "<?xml encoding='utf-8'?><r>" + kWenUtf8 + "</r>", true,
                 "<?xml encoding='utf-8'?><r>" + kWenGbk + "</r>", "34 bytes"},
        LoadCase{"Utf8WithoutDashIsKept", "<?xml encoding='UTF8'?><r>" + kWenUtf8 + kWenUtf8 + "</r>", true,
                 "<?xml encoding='UTF8'?><r>" + kWenUtf8 + kWenUtf8 + "</r>", "36 bytes"},
        LoadCase{"CommentBeforeDeclarationMeansUtf8",
                 "<!--c--><?xml version='1.0' encoding='GB2312'?><r>" + kZhongUtf8 + "</r>", true,
                 "<!--c--><?xml version='1.0' encoding='GB2312'?><r>" + kZhongGbk + "</r>", "57 bytes"},
        LoadCase{"InvalidUtf8AndCharactersOutsideTheCodePageBecomeQuestionMarks",
                 "<r>\xff\xe4\xb8"
                 "a\xf0\x9f\x98\x80\xe0\xb8\x81</r>",
                 true,
                 "<r>??a??"
                 "</r>",
                 "18 bytes"},
        LoadCase{"ParseErrorFollowsTheByteCount", "<r>", false, "<r>", "3 bytes, Element 'r' at offset 0 not ended"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refused load keeps the text and positions; the status shows the system's error text.
TEST_F(Files, LoadFailureKeepsTheDocument)
{
    CXmlDoc doc("<r><a/></r>");
    doc.FindChildElement("a");
    EXPECT_FALSE(doc.LoadFile(m_dir / "missing.xml"));
    EXPECT_EQ(doc.GetStatusText(), "No such file or directory");
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/></r>");
    EXPECT_EQ(doc.GetChildPosition(), 2u);
    EXPECT_FALSE(doc.LoadFile(m_dir));
    EXPECT_EQ(doc.GetStatusText(), "Is a directory");
    EXPECT_EQ(doc.GetUsedCount(), 3);

    // Longer than offsets into a text reach: refused from its size, unread
    // (the file is sparse, so it takes no space).
    const fs::path huge = m_dir / "huge.xml";
    {
        // The sparse file reports kMaxTextLength + 1 bytes, and the status shows it as 2147483648
        // against a limit of 2147483647.
        int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kMaxTextLength) + 1), 0);
        ::close(fd);
    }
    EXPECT_FALSE(doc.LoadFile(huge));
    EXPECT_EQ(doc.GetStatusText(), "File too long: 2147483648 bytes, at most 2147483647");
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/></r>");
    EXPECT_EQ(doc.GetChildPosition(), 2u);
    std::string text = "kept";
    // On refusal, ReadDocumentFile leaves the output string untouched.
    EXPECT_FALSE(CXmlDoc::ReadDocumentFile(huge, text, nullptr));
    EXPECT_EQ(text, "kept");
}

struct SaveCase {
    const char* name;
    std::string text;
    std::string bytes;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveRules : public Files, public ::testing::WithParamInterface<SaveCase> {};

// The status reports the bytes written, the in-memory text is unchanged, and only out.xml remains
// in the directory.
TEST_P(SaveRules, WritesTheseBytes)
{
    const SaveCase& c = GetParam();
    CXmlDoc doc(c.text);
    const fs::path p = m_dir / "out.xml";
    ASSERT_TRUE(doc.SaveFile(p)) << doc.GetStatusText();
    EXPECT_EQ(Read(p), c.bytes);
    EXPECT_EQ(doc.GetStatusText(), std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(doc.GetDocumentText(), c.text) << "saving leaves the text";
    EXPECT_EQ(EntriesIn(m_dir), 1) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SaveRules,
    ::testing::Values(SaveCase{"GB2312Unchanged", "<?xml version='1.0' encoding='GB2312'?>\r\n<r>" + kZhongGbk + "</r>",
                               "<?xml version='1.0' encoding='GB2312'?>\r\n<r>" + kZhongGbk + "</r>"},
                      SaveCase{"NoDeclarationWritesUtf8", "<r>" + kZhongGbk + kWenGbk + "</r>",
                               "<r>" + kZhongUtf8 + kWenUtf8 + "</r>"},
                      SaveCase{"Utf8Declared", "<?xml version='1.0' encoding='UTF-8'?><r>" + kWenGbk + "</r>",
                               "<?xml version='1.0' encoding='UTF-8'?><r>" + kWenUtf8 + "</r>"},
                      SaveCase{"BytesWithoutCharacterBecomeQuestionMarks", "<r>\x81</r>", "<r>?</r>"},
                      SaveCase{"EmptyDocumentEmptyFile", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Load converts to the code page and save converts back, so the file is rewritten with identical
// bytes.
TEST_F(Files, Utf8FileRoundTripsByteForByte)
{
    const std::string bytes = "<?xml version=\"1.0\"?>\r\n<set>\r\n<item>\r\n<nickname>" + kZhongUtf8 + kWenUtf8 +
                              "</nickname>\r\n</item>\r\n</set>\r\n";
    const fs::path p = Write("store.xml", bytes);
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(p));
    ASSERT_TRUE(doc.SaveFile(p));
    EXPECT_EQ(Read(p), bytes);
}

// An existing file keeps its mode 0640 after being replaced.
TEST_F(Files, SaveReplacesTheFileAndKeepsItsPermissions)
{
    const fs::path p = Write("keep.xml", "old");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    CXmlDoc doc("<r/>");
    ASSERT_TRUE(doc.SaveFile(p));
    EXPECT_EQ(Read(p), "<r/>");
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // With umask 022 the new file must get 0644, as an ordinary file creation would.
    const mode_t mask = ::umask(022);
    const fs::path fresh = m_dir / "fresh.xml";
    ASSERT_TRUE(doc.SaveFile(fresh));
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "as a newly created file would be";
}

TEST_F(Files, SaveWorksForTheLongestFileNames)
{
    // Too long for a temporary name made from it; the save still works.
    const fs::path p = m_dir / (std::string(246, 'n') + ".xml");
    CXmlDoc doc("<r/>");
    ASSERT_TRUE(doc.SaveFile(p)) << doc.GetStatusText();
    // The second save replaces the existing long-named file, and no temporary remains beside it.
    ASSERT_TRUE(doc.SetDocumentText("<s/>"));
    ASSERT_TRUE(doc.SaveFile(p)) << doc.GetStatusText();
    EXPECT_EQ(Read(p), "<s/>");
    EXPECT_EQ(EntriesIn(m_dir), 1) << "no temporary file is left";
}

// The link stays a link, and the file it points to receives the new bytes.
TEST_F(Files, SaveThroughASymlinkReplacesItsTarget)
{
    const fs::path real = Write("real.xml", "old");
    const fs::path link = m_dir / "link.xml";
    fs::create_symlink(real, link);
    CXmlDoc doc("<r/>");
    ASSERT_TRUE(doc.SaveFile(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(real), "<r/>");
}

// Directory 0555 blocks writes inside it; the 0444 file sits in a writable directory and must
// still be refused.
TEST_F(Files, FailedSaveLeavesTheOldFileIntact)
{
    const fs::path sub = m_dir / "ro";
    fs::create_directory(sub);
    const fs::path inReadOnlyDir = sub / "setting.xml";
    std::ofstream(inReadOnlyDir, std::ios::binary) << "old contents";
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    const fs::path readOnlyFile = Write("locked.xml", "locked contents");
    ASSERT_EQ(::chmod(readOnlyFile.c_str(), 0444), 0);

    // Running as root would otherwise bypass these permission bits.
    WithPermissionsEnforced([&] {
        CXmlDoc doc("<r>new</r>");
        EXPECT_FALSE(doc.SaveFile(inReadOnlyDir));
        EXPECT_EQ(doc.GetStatusText(), "Permission denied");
        EXPECT_FALSE(doc.SaveFile(readOnlyFile));
        EXPECT_EQ(doc.GetStatusText(), "Permission denied");
        EXPECT_FALSE(doc.SaveFile(m_dir / "no-such-dir" / "x.xml"));
        EXPECT_EQ(doc.GetStatusText(), "No such file or directory");
    });
    // Both old files keep their contents, and the read-only directory still holds only its one
    // file.
    EXPECT_EQ(Read(inReadOnlyDir), "old contents");
    EXPECT_EQ(Read(readOnlyFile), "locked contents");
    EXPECT_EQ(EntriesIn(sub), 1) << "no temporary file is left";
}

// Leading whitespace and plain text are allowed before the first "<"; a comment first, an
// unterminated declaration, or a lead byte before "<" gives an empty result.
TEST(Encoding, DeclaredEncodingLooksOnlyAtTheFirstMarkup)
{
    struct Case {
        std::string text, expected;
    } cases[] = {{"<?xml version='1.0' encoding='GB2312'?><r/>", "GB2312"},
                 {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "UTF-8"},
                 {"  \r\n<?xml encoding='big5'?>", "big5"},
                 {"a?>b<?xml encoding='GB2312'?>", "GB2312"},
                 {"<?xml version='1.0'?>", ""},
                 {"<?xml encoding?>", "encoding"},
                 {"<!--c--><?xml encoding='GB2312'?>", ""},
                 {"<?xml encoding='GB2312'", ""},
                 {"<?pi encoding='x'?>", "x"},
                 {"\x81<?xml encoding='x'?>", ""},
                 {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(CXmlDoc::DeclaredEncoding(c.text), c.expected) << c.text;
}

// ReadUtf8Char returns the code point or -1 and advances the cursor by the bytes consumed, never
// past the end pointer.
TEST(Encoding, ReadUtf8CharDecodesOneSequenceWithinTheText)
{
    struct Case {
        std::string bytes;
        int expected;
        int consumed;
    } cases[] = {{"A", 'A', 1},
                 {"\xc3\xa9", 0xE9, 2},
                 {kZhongUtf8, 0x4E2D, 3},
                 {"\xf0\x9f\x98\x80", 0x1F600, 4},
                 {"\xf8\x80", -1, 1},
                 {"\xe4\xb8", -1, 2},
                 {"\xe4"
                  "A",
                  -1, 1},
                 {"\xc0\x80", 0, 2},
                 {"\x80\x80", 0, 2}};
    for (const Case& c : cases) {
        const char* cursor = c.bytes.data();
        EXPECT_EQ(CXmlDoc::ReadUtf8Char(cursor, c.bytes.data() + c.bytes.size()), c.expected) << c.bytes;
        EXPECT_EQ(cursor - c.bytes.data(), c.consumed) << c.bytes;
    }
}

// Each case sits at an encoded-length boundary: 0x7FF/0x800, 0xFFFF/0x10000, and the top 0x10FFFF.
TEST(Encoding, WriteUtf8CharWritesStandardForms)
{
    struct Case {
        std::uint32_t cp;
        std::string bytes;
    } cases[] = {{0x41, "A"},
                 {0x7FF, "\xdf\xbf"},
                 {0x800, "\xe0\xa0\x80"},
                 {0xFFFF, "\xef\xbf\xbf"},
                 {0x10000, "\xf0\x90\x80\x80"},
                 {0x10FFFF, "\xf4\x8f\xbf\xbf"}};
    for (const Case& c : cases) {
        char buffer[8] = {};
        // Starting at 1 shows that bytes are written at position and that position advances past
        // them.
        int position = 1;
        CXmlDoc::WriteUtf8Char(c.cp, buffer, position);
        EXPECT_EQ(std::string(buffer + 1, std::size_t(position - 1)), c.bytes) << c.cp;
        int counted = 0;
        // With a null buffer only the position advances, which gives the encoded length.
        CXmlDoc::WriteUtf8Char(c.cp, nullptr, counted);
        EXPECT_EQ(counted, int(c.bytes.size()));
    }
}

TEST(Encoding, ConversionsBetweenCodePageAndUtf8)
{
    EXPECT_EQ(CXmlDoc::Utf8ToAnsi("a" + kZhongUtf8 + "b"), "a" + kZhongGbk + "b");
    EXPECT_EQ(CXmlDoc::Utf8ToAnsi(""), "");
    // Utf8ToAnsi stops at a zero byte, but an overlong encoding of zero is invalid and becomes ?
    // instead.
    EXPECT_EQ(CXmlDoc::Utf8ToAnsi(std::string("a\0b", 3)), "a") << "ends at the zero byte";
    EXPECT_EQ(CXmlDoc::Utf8ToAnsi("\xc0\x80"), "?") << "an overlong zero does not end the text";
    EXPECT_EQ(CXmlDoc::AnsiToUtf8("a" + kZhongGbk + kWenGbk), "a" + kZhongUtf8 + kWenUtf8);
    EXPECT_EQ(CXmlDoc::AnsiToUtf8("x\xd6"), "x?") << "a lead byte at the end";
    EXPECT_EQ(CXmlDoc::AnsiToUtf8("\xff"), "?");
    EXPECT_EQ(CXmlDoc::AnsiToUtf8(""), "");
    // 5000 two-byte characters become 5000 three-byte ones: 10000 / 2 * 3 = 15000 bytes.
    std::string many(10000, '\0');
    for (std::size_t i = 0; i < many.size(); i += 2) {
        many[i] = kZhongGbk[0];
        many[i + 1] = kZhongGbk[1];
    }
    EXPECT_EQ(CXmlDoc::AnsiToUtf8(many).size(), many.size() / 2 * 3) << "output grows past its first capacity";
}

TEST(Encoding, SystemErrorLineIsTheRuntimeMessage)
{
    // SystemErrorLine turns the current errno into the runtime's message text.
    errno = ENOENT;
    EXPECT_EQ(CXmlDoc::SystemErrorLine(), "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(CXmlDoc::SystemErrorLine(), "Permission denied");
}

} // namespace
