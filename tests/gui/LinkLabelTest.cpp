// The link-style labels: colours per state, visited staying on, the click
// opening the address through the shell port, fitting to the text, and the
// status label that never changes its size.

#include "controls/CHyperLink.h"
#include "controls/CLinkStatus.h"
#include "controls/LinkLook.h"
#include "platform/ShellOpen.h"
#include "tests/support/RecordingShell.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QtTest>

#include <deque>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Sends a synthetic enter event at (1,1) in widget coordinates, with the global point mapped from
// it, so hover handling runs without moving the real pointer.
void Enter(QWidget* w)
{
    const QPointF inside(1, 1);
    QEnterEvent enter(inside, inside, w->mapToGlobal(inside));
    QApplication::sendEvent(w, &enter);
}

// A bare Leave event ends the hover that Enter started.
void Leave(QWidget* w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// The expected hover colour is the application palette's highlight, read at call time.
QColor Highlight() { return QApplication::palette().color(QPalette::Highlight); }

// Labels' WindowText is compared against these two colours, and colourRule checks that LinkLook's
// own constants yield them.
const QColor kLink(0, 0, 238);
const QColor kVisited(85, 26, 139);

} // namespace

class LinkLabelTest : public QObject {
    Q_OBJECT

private slots:
    void colourRule_data();
    void colourRule();
    void fitToText_data();
    void fitToText();
    void aboutBoxLinkKeepsItsTextAndShowsTheAddress();
    void clickOpensAndVisitedStays();
    void failedOpenLeavesTheColour();
    void onlyALeftClickInsideOpens();
    void hoverChangesOnlyTheColour();
    void textsArePlain();
    void statusLabelNeverResizes();
    void underlineIsVisibleInsideTheLabel();
};

void LinkLabelTest::colourRule_data()
{
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("visited");
    QTest::addColumn<QColor>("expected");
    // A distinct hover colour, passed to TextColor in colourRule, so a row expecting it proves the
    // hover argument was the one chosen.
    const QColor hover(1, 2, 3);
    QTest::newRow("plain") << false << false << kLink;
    QTest::newRow("visited") << false << true << kVisited;
    QTest::newRow("hovered") << true << false << hover;
    // Hover takes precedence: a visited link still shows the hover colour while the pointer is
    // over it.
    QTest::newRow("hovered wins over visited") << true << true << hover;
}

void LinkLabelTest::colourRule()
{
    QFETCH(bool, hovered);
    QFETCH(bool, visited);
    QFETCH(QColor, expected);
    QCOMPARE(LinkLook::TextColor(hovered, visited, LinkLook::kLinkColor, LinkLook::kVisitedColor, QColor(1, 2, 3)),
             expected);
}

void LinkLabelTest::fitToText_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QRect>("expected");
    // A 100 x 20 label at (10,40), a 30 x 12 text.
    QTest::newRow("left, top") << int(Qt::AlignLeft | Qt::AlignTop) << QRect(10, 40, 30, 12);
    // Worked: the label is 20 high and the text 12, so vertical centring gives 40 + (20 - 12) / 2
    // = 44; horizontal centring gives 10 + (100 - 30) / 2 = 45, and right alignment gives 10 + 100
    // - 30 = 80.
    QTest::newRow("left, vcentre") << int(Qt::AlignLeft | Qt::AlignVCenter) << QRect(10, 44, 30, 12);
    QTest::newRow("centred") << int(Qt::AlignCenter) << QRect(45, 44, 30, 12);
    QTest::newRow("right, top") << int(Qt::AlignRight | Qt::AlignTop) << QRect(80, 40, 30, 12);
}

void LinkLabelTest::fitToText()
{
    QFETCH(int, alignment);
    QFETCH(QRect, expected);
    // FitToText keeps the point the alignment anchors to and replaces the rectangle's size with
    // the text's.
    QCOMPARE(LinkLook::FitToText(QRect(10, 40, 100, 20), QSize(30, 12), Qt::Alignment(alignment)), expected);
    // Growing works the same way.
    const QRect grown = LinkLook::FitToText(QRect(10, 40, 10, 5), QSize(30, 12), Qt::Alignment(alignment));
    // Only the size is compared, so the text's 30 x 12 wins even when the rectangle was smaller
    // than it.
    QCOMPARE(grown.size(), QSize(30, 12));
}

void LinkLabelTest::aboutBoxLinkKeepsItsTextAndShowsTheAddress()
{
    RecordingShell shell;
    QWidget box;
    CHyperLink link("varnek", &box, &shell);
    QCOMPARE(link.LinkAddress(), std::string("varnek")); // the text until an address is given
    QCOMPARE(link.toolTip(), QString("varnek"));

    link.move(82, 49);
    // Setting the address resizes the label to its single-line text size while keeping its
    // top-left corner, as the geometry check below shows.
    link.SetLinkAddress("https://varnek.example/");
    QCOMPARE(link.text(), QString("varnek"));
    QCOMPARE(link.toolTip(), QString("https://varnek.example/"));
    const QSize textSize = QFontMetrics(link.font()).size(Qt::TextSingleLine, "varnek");
    QCOMPARE(link.geometry(), QRect(QPoint(82, 49), textSize));

    // An empty text gives an empty address, since the address defaults to the text.
    CHyperLink empty("", &box, &shell);
    QVERIFY(empty.text().isEmpty());
    QVERIFY(empty.LinkAddress().empty());
}

void LinkLabelTest::clickOpensAndVisitedStays()
{
    RecordingShell shell;
    QWidget box;
    CHyperLink link("varnek", &box, &shell);
    link.SetLinkAddress("https://varnek.example/");
    box.show();
    // Before any click the label uses the link colour, both as reported and in its palette.
    QCOMPARE(link.CurrentTextColor(), kLink);
    QCOMPARE(link.palette().color(QPalette::WindowText), kLink);

    QSignalSpy opened(&link, &CHyperLink::linkOpened);
    // A left click at (2,2), inside the label, asks the shell to open the address once, emits
    // linkOpened once and turns the label visited.
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(shell.opened, std::vector<std::string>{"https://varnek.example/"});
    QCOMPARE(opened.count(), 1);
    QVERIFY(link.IsVisited());
    QCOMPARE(link.palette().color(QPalette::WindowText), kVisited);

    // Hover overrides visited with the highlight; leaving restores the visited colour, not the
    // plain link colour.
    Enter(&link);
    QCOMPARE(link.palette().color(QPalette::WindowText), Highlight());
    Leave(&link);
    QCOMPARE(link.palette().color(QPalette::WindowText), kVisited);

    shell.answers = {false}; // a later failure does not take the visited look away
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    // The shell is still asked, so opened has two entries even though its second answer was false.
    QCOMPARE(shell.opened.size(), std::size_t(2));
    QVERIFY(link.IsVisited());
    QCOMPARE(link.palette().color(QPalette::WindowText), kVisited);
}

void LinkLabelTest::failedOpenLeavesTheColour()
{
    RecordingShell shell;
    shell.answers = {false};
    QWidget box;
    CHyperLink link("varnek", &box, &shell);
    box.show();
    QSignalSpy opened(&link, &CHyperLink::linkOpened);
    // With the shell answering false, the click is still recorded, but linkOpened carries false
    // and the link stays unvisited in the link colour.
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(shell.opened.size(), std::size_t(1));
    QCOMPARE(opened.at(0).at(0).toBool(), false);
    QVERIFY(!link.IsVisited());
    QCOMPARE(link.palette().color(QPalette::WindowText), kLink);
}

void LinkLabelTest::onlyALeftClickInsideOpens()
{
    RecordingShell shell;
    QWidget box;
    CHyperLink link("varnek", &box, &shell);
    box.show();
    // Right and middle clicks must not open anything.
    QTest::mouseClick(&link, Qt::RightButton, {}, QPoint(2, 2));
    QTest::mouseClick(&link, Qt::MiddleButton, {}, QPoint(2, 2));
    // Pressed on the link, released after moving off it.
    QTest::mousePress(&link, Qt::LeftButton, {}, QPoint(2, 2));
    // Released 20 pixels past the right edge, outside the label, so the press alone must not open.
    QTest::mouseRelease(&link, Qt::LeftButton, {}, QPoint(link.width() + 20, 2));
    QVERIFY(shell.opened.empty());
    QVERIFY(!link.IsVisited());
}

void LinkLabelTest::hoverChangesOnlyTheColour()
{
    RecordingShell shell;
    QWidget box;
    CHyperLink link("varnek", &box, &shell);
    CLinkStatus status(&box);
    // Both label types share one look: underlined font, pointing-hand cursor, link colour, and a
    // hover that changes the colour only; the geometry is captured first to prove hover does not
    // resize.
    for (QLabel* label : {static_cast<QLabel*>(&link), static_cast<QLabel*>(&status)}) {
        const QRect before = label->geometry();
        QVERIFY(label->font().underline());
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(label->palette().color(QPalette::WindowText), kLink);
        Enter(label);
        QCOMPARE(label->palette().color(QPalette::WindowText), Highlight());
        QVERIFY(label->font().underline());
        QCOMPARE(label->geometry(), before);
        Leave(label);
        QCOMPARE(label->palette().color(QPalette::WindowText), kLink);
    }
    // The hyperlink's tooltip is its text while no address has been set.
    QVERIFY(link.toolTip() == "varnek");
}

void LinkLabelTest::textsArePlain()
{
    RecordingShell shell;
    // Markup must appear literally, so both labels must use plain text whatever the content.
    CHyperLink link("<b>x</b>", nullptr, &shell);
    CLinkStatus status;
    // ASCII bytes read the same in GBK, so the expected text equals the bytes passed.
    status.SetTextGbk("<i>y</i>");
    QCOMPARE(link.textFormat(), Qt::PlainText);
    QCOMPARE(status.textFormat(), Qt::PlainText);
    QCOMPARE(status.text(), QString("<i>y</i>"));
}

void LinkLabelTest::statusLabelNeverResizes()
{
    QWidget window;
    window.resize(430, 400);
    CLinkStatus status(&window);
    // This rectangle is fixed here; later texts, however wide, must leave it unchanged.
    status.setGeometry(219, 373, 198, 12);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // "正在刷新中..." in GBK, then a text far wider than the label.
    status.SetTextGbk("\xD5\xFD\xD4\xDA\xCB\xA2\xD0\xC2\xD6\xD0...");
    QCOMPARE(status.text(), QString::fromUtf8("正在刷新中..."));
    // 300 'w' characters far exceed the 198-pixel width; processEvents lets any pending layout run
    // before the geometry check.
    status.SetTextGbk(std::string(300, 'w'));
    QApplication::processEvents();
    QCOMPARE(status.geometry(), QRect(219, 373, 198, 12));
    // The test never sets an alignment, so centring comes from CLinkStatus itself.
    QCOMPARE(status.alignment(), Qt::AlignCenter);
}

namespace {

// The longest horizontal run of pixels close to colour, over all rows.
int LongestRun(const QImage& image, const QColor& colour)
{
    // Worked: a row reading link, link, grey, link gives runs of 2 then 1, so best is 2; best
    // carries across rows, so the result is the longest run anywhere in the image.
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel within 59 counts as close, so antialiased edges of the underline still
            // count toward a run.
            const bool near = std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
                              std::abs(c.blue() - colour.blue()) < 60;
            run = near ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

} // namespace

void LinkLabelTest::underlineIsVisibleInsideTheLabel()
{
    // The status label is exactly as tall as the template says (8 dialog
    // units), which is less than the font's full height.
    QWidget window;
    window.resize(430, 400);
    CLinkStatus status(&window);
    status.setGeometry(219, 373, 198, 12);
    status.SetTextGbk("\xD5\xFD\xD4\xDA\xCB\xA2\xD0\xC2\xD6\xD0...");
    RecordingShell shell;
    CHyperLink link("varnek", &window, &shell);
    // The link gets the same 12-pixel height, which must also leave room for its underline.
    link.setGeometry(82, 49, 43, 12);
    link.SetLinkAddress("https://varnek.example/");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const int statusText = QFontMetrics(status.font()).horizontalAdvance(status.text());
    // A link-coloured run at least 80% of the text's advance is taken as the underline having been
    // drawn inside the label's 12 pixels.
    QVERIFY(LongestRun(status.grab().toImage(), kLink) >= statusText * 8 / 10);
    const int linkText = QFontMetrics(link.font()).horizontalAdvance(link.text());
    QVERIFY(LongestRun(link.grab().toImage(), kLink) >= linkText * 8 / 10);
}

// QTEST_MAIN builds main with a QApplication, since QtWidgets is included, and runs every private
// slot in order.
QTEST_MAIN(LinkLabelTest)
#include "LinkLabelTest.moc"
