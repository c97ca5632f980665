// Per-contact reminder rules and the snooze in the windows: the rule dialog
// on its own, then the main window's list menu, markers, row tooltips and
// the tray menu's pause, with a temporary data directory.

#include "app/CReminderRuleDlg.h"
#include "app/CZolvDlg.h"
#include "controls/CSimpleTray.h"
#include "core/AccountKind.h"
#include "monitor/ReminderRuleBook.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/OnNextModal.h"
#include "tests/support/WidgetNames.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// kSilent silences both online and offline changes; kOnlineNoSound reminds on going online,
// follows the global setting for offline, and plays no sound.
constexpr ReminderRule kSilent{RuleChoice::Silent, RuleChoice::Silent, RuleSound::Default};
constexpr ReminderRule kOnlineNoSound{RuleChoice::Remind, RuleChoice::Follow, RuleSound::None};

QComboBox* Combo(QWidget* dialog, const char* name)
{
    // qFatal ends the process instead of returning null to a caller that dereferences the result.
    auto* combo = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
    if (!combo)
        qFatal("no list %s", name);
    return combo;
}

void Choose(QWidget* dialog, const char* name, const char* text)
{
    QComboBox* combo = Combo(dialog, name);
    // Finds the entry by its visible text; a failed QVERIFY2 records the failure and returns from
    // this helper only.
    const int index = combo->findText(QString::fromUtf8(text));
    QVERIFY2(index >= 0, text);
    combo->setCurrentIndex(index);
}

} // namespace

class ReminderRulesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dialogShowsOneContactsRule();
    void dialogKeepsWhatManyContactsDoNotShare();
    void listMenuSetsTheRuleOfEverySelectedContact();
    void rulesAreReadAgainAtTheNextStart();
    void trayMenuPausesAndResumesReminders();

private:
    void Open();
    void SelectRows(const std::vector<int>& rows);
    QString RowTip(int row);
    qint64 RowIconKey(int row);
    // The row's icon differs from the plain one of its kind (every row is
    // offline here: the services are out of reach).
    bool RuleMarked(int row);

    // m_desk supplies the data directory and options for the main window; m_dlg is the window
    // under test.
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindowDesk> m_desk;
    std::unique_ptr<CZolvDlg> m_dlg;
};

void ReminderRulesTest::init()
{
    m_desk = std::make_unique<MainWindowDesk>();
    // Three contacts in GB2312 XML with CRLF line ends, one of each kind 0, 1 and 2; the tests
    // treat rows 0, 1 and 2 as 10001, tb1 and ali1 in that order.
    QVERIFY(m_desk->WriteStoreBytes(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n"
        "<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>a</qqname>\r\n</item>\r\n"
        "<item>\r\n<kind>1</kind>\r\n<qqnum>tb1</qqnum>\r\n<qqname>b</qqname>\r\n</item>\r\n"
        "<item>\r\n<kind>2</kind>\r\n<qqnum>ali1</qqnum>\r\n<qqname>c</qqname>\r\n</item>\r\n</set>\r\n"));
}

void ReminderRulesTest::cleanup()
{
    // The window goes first because the desk supplies its options and data directory; destroying
    // the window is also when queued rules are written, as the persistence test shows.
    m_dlg.reset();
    m_desk.reset();
}

void ReminderRulesTest::Open()
{
    // Resetting first means only one main window exists at a time, and the old window's writes
    // finish before the new one reads.
    m_dlg.reset();
    // The services are out of reach: every row stays offline.
    m_dlg = std::make_unique<CZolvDlg>(m_desk->Options("http://127.0.0.1:1"));
    m_dlg->show();
    // Row geometry and mouse clicks depend on the window being laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
}

void ReminderRulesTest::SelectRows(const std::vector<int>& rows)
{
    auto* list = m_dlg->findChild<QTableWidget*>(QLatin1String(kListContacts));
    list->clearSelection();
    for (int row : rows) {
        // Ctrl-clicks in column 1 add to the selection instead of replacing it, so {0, 2} leaves
        // two rows selected.
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    }
}

QString ReminderRulesTest::RowTip(int row)
{
    auto* list = m_dlg->findChild<QTableWidget*>(QLatin1String(kListContacts));
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    // Sends the tooltip event straight to the viewport at the centre of the row's first cell; the
    // text read back is whatever tooltip is shown afterwards, or empty when none is shown.
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::text();
}

qint64 ReminderRulesTest::RowIconKey(int row)
{
    auto* list = m_dlg->findChild<QTableWidget*>(QLatin1String(kListContacts));
    // cacheKey identifies the QIcon data, so equal keys mean the same shared icon and not just
    // equal pixels.
    return list->item(row, 0)->icon().cacheKey();
}

bool ReminderRulesTest::RuleMarked(int row)
{
    // Indexed by the row's kind, 0 to 2, in the same order as the kinds written by init.
    static constexpr int kOffline[] = {IDI_QQ_OFFLINE, IDI_TAOBAO_OFFLINE, IDI_ALIBABA_OFFLINE};
    auto* list = m_dlg->findChild<QTableWidget*>(QLatin1String(kListContacts));
    const QImage shown = list->item(row, 0)->icon().pixmap(16, 16).toImage();
    const QImage plain = LoadIconResource(kOffline[m_dlg->Model().GetRowKind(row)]).pixmap(16, 16).toImage();
    // Both images are converted to one pixel format, so only a difference in pixels counts as a
    // marker.
    return shown.convertToFormat(QImage::Format_ARGB32) != plain.convertToFormat(QImage::Format_ARGB32);
}

void ReminderRulesTest::dialogShowsOneContactsRule()
{
    CReminderRuleDlg dialog(QStringLiteral("10001 (a)"), {kOnlineNoSound});
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("提醒方式"));
    QCOMPARE(dialog.findChild<QLabel*>(QLatin1String(kRuleHeading))->text(), QStringLiteral("10001 (a)"));
    QCOMPARE(Combo(&dialog, kComboRuleOnline)->currentText(), QStringLiteral("提醒"));
    QCOMPARE(Combo(&dialog, kComboRuleOffline)->currentText(), QStringLiteral("跟随设置"));
    QCOMPARE(Combo(&dialog, kComboRuleSound)->currentText(), QStringLiteral("无"));
    // Each field has three entries for one contact; the extra "不变" entry appears only when several
    // contacts are edited.
    QCOMPARE(Combo(&dialog, kComboRuleOnline)->count(), 3); // no "不变" for one contact
    // Every direct child must lie fully inside the dialog, so the layout clips nothing.
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));

    Choose(&dialog, kComboRuleOffline, "不提醒");
    Choose(&dialog, kComboRuleSound, "默认");
    // Apply returns the given rule with the dialog's choices laid over it, so online stays Remind
    // while offline and sound change.
    QCOMPARE(dialog.Apply(kOnlineNoSound), (ReminderRule{RuleChoice::Remind, RuleChoice::Silent, RuleSound::Default}));
}

// A field whose value differs between the contacts shows "不变" and leaves each contact's own value
// in place; a field they share shows the common value.
void ReminderRulesTest::dialogKeepsWhatManyContactsDoNotShare()
{
    // Online differs, offline is shared ("不提醒"), sound differs.
    const std::vector<ReminderRule> rules{kSilent,
                                          ReminderRule{RuleChoice::Remind, RuleChoice::Silent, RuleSound::None}};
    CReminderRuleDlg dialog(QStringLiteral("已选择 2 个联系人"), rules);
    QCOMPARE(Combo(&dialog, kComboRuleOnline)->currentText(), QStringLiteral("不变"));
    QCOMPARE(Combo(&dialog, kComboRuleOffline)->currentText(), QStringLiteral("不提醒"));
    QCOMPARE(Combo(&dialog, kComboRuleSound)->currentText(), QStringLiteral("不变"));
    // Untouched, each keeps its own rule.
    QCOMPARE(dialog.Apply(rules[0]), rules[0]);
    QCOMPARE(dialog.Apply(rules[1]), rules[1]);

    Choose(&dialog, kComboRuleOffline, "跟随设置");
    Choose(&dialog, kComboRuleSound, "默认");
    QCOMPARE(dialog.Apply(rules[0]), (ReminderRule{RuleChoice::Silent, RuleChoice::Follow, RuleSound::Default}));
    // Offline and sound are now set for both contacts, while online still comes from each
    // contact's own rule.
    QCOMPARE(dialog.Apply(rules[1]), (ReminderRule{RuleChoice::Remind, RuleChoice::Follow, RuleSound::Default}));
}

void ReminderRulesTest::listMenuSetsTheRuleOfEverySelectedContact()
{
    Open();
    const qint64 plainIcon = RowIconKey(0);
    QVERIFY(!RuleMarked(0));
    QVERIFY(!RowTip(0).contains(QStringLiteral("提醒方式")));
    SelectRows({0, 2});

    QString heading;
    // The handler is registered before OnCommand because the rule dialog opens during that call.
    OnNextModal([&](QWidget* modal) {
        heading = modal->findChild<QLabel*>(QLatin1String(kRuleHeading))->text();
        Choose(modal, "online", "不提醒");
        Choose(modal, "sound", "无");
        QTest::mouseClick(modal->findChild<QPushButton*>(QLatin1String(kBtnOk)), Qt::LeftButton);
    });
    m_dlg->OnCommand(CZolvDlg::ID_REMIND_RULE);
    // Two rows are selected, so the heading gives their count instead of one contact's name.
    QCOMPARE(heading, QStringLiteral("已选择 2 个联系人"));

    // Offline was not touched and both contacts started from the default rule, so it keeps that
    // rule's Follow.
    const ReminderRule chosen{RuleChoice::Silent, RuleChoice::Follow, RuleSound::None};
    QCOMPARE(m_dlg->RuleOf(KIND_QQ, "10001"), chosen);
    QCOMPARE(m_dlg->RuleOf(KIND_ALIBABA, "ali1"), chosen);
    // tb1, row 1, was not selected, so it keeps the default rule.
    QCOMPARE(m_dlg->RuleOf(KIND_TAOBAO, "tb1"), ReminderRule{});
    // The marked rows carry the marker and name their rule; the other does not.
    QVERIFY(RuleMarked(0));
    QVERIFY(!RuleMarked(1));
    QVERIFY(RuleMarked(2));
    QVERIFY(RowTip(0).contains(QStringLiteral("提醒方式：上线时 不提醒，下线时 跟随设置，声音 无")));
    QVERIFY(!RowTip(1).contains(QStringLiteral("提醒方式")));

    // Cancel changes nothing; back to 跟随设置 removes the rule and its marker.
    SelectRows({0});
    // Closing the dialog acts as Cancel and leaves the rule as it was.
    OnNextModal([](QWidget* modal) { modal->close(); });
    m_dlg->OnCommand(CZolvDlg::ID_REMIND_RULE);
    QCOMPARE(m_dlg->RuleOf(KIND_QQ, "10001"), chosen);
    OnNextModal([](QWidget* modal) {
        Choose(modal, "online", "跟随设置");
        Choose(modal, "sound", "默认");
        QTest::mouseClick(modal->findChild<QPushButton*>(QLatin1String(kBtnOk)), Qt::LeftButton);
    });
    m_dlg->OnCommand(CZolvDlg::ID_REMIND_RULE);
    // Online back to Follow and sound back to Default, with offline still Follow, equal the
    // default rule, so the contact's rule is removed.
    QCOMPARE(m_dlg->RuleOf(KIND_QQ, "10001"), ReminderRule{});
    QVERIFY(!RuleMarked(0));
    // After the rule is removed, the row uses the same shared plain icon again, with the same
    // cacheKey it had at the start.
    QCOMPARE(RowIconKey(0), plainIcon); // the shared plain icon again
}

void ReminderRulesTest::rulesAreReadAgainAtTheNextStart()
{
    Open();
    m_dlg->SetContactRule(KIND_TAOBAO, "tb1", kSilent);
    // Rules are kept by kind and number, so one can be stored for a contact that is not in the
    // list.
    m_dlg->SetContactRule(KIND_QQ, "99999", kSilent); // not in the list: kept all the same
    m_dlg.reset();                                    // writes what is queued

    // Never in the contact store.
    QFile store(m_desk->FilePath(QStringLiteral("setting.xml")));
    QVERIFY(store.open(QIODevice::ReadOnly));
    // Rules live apart from setting.xml, so the contact store must not contain the word "rule".
    QVERIFY(!store.readAll().contains("rule"));

    Open();
    // The QTRY macros poll while processing events, because the rules can arrive after the window
    // is already open.
    QTRY_COMPARE(m_dlg->RuleOf(KIND_TAOBAO, "tb1"), kSilent);
    QCOMPARE(m_dlg->RuleOf(KIND_QQ, "99999"), kSilent);
    QTRY_VERIFY(RuleMarked(1)); // the marker, once the rules are in
    QVERIFY(!RuleMarked(0));
}

void ReminderRulesTest::trayMenuPausesAndResumesReminders()
{
    Open();
    const QString plainTip = m_dlg->TrayTooltipText();
    QVERIFY(!m_dlg->SnoozedUntil());
    // The caller owns the menu that is returned; the resume item is hidden while nothing is
    // paused.
    std::unique_ptr<QMenu> tray(m_dlg->CreatePopupMenu(CZolvDlg::kPopupTray, nullptr));
    QAction* resume = tray->findChild<QAction*>(QStringLiteral("cmd%1").arg(CZolvDlg::ID_RESUME_REMINDERS));
    QVERIFY(resume);
    QVERIFY(!resume->isVisible());

    // A submenu's item reaches the window through the tray menu.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QMenu* snooze = tray->findChild<QMenu*>(QLatin1String(kMenuSnooze));
    snooze->findChild<QAction*>(QStringLiteral("cmd%1").arg(CZolvDlg::ID_SNOOZE_30M))->trigger();
    QVERIFY(m_dlg->SnoozedUntil());
    QVERIFY(*m_dlg->SnoozedUntil() >= before + 30 * 60'000);
    QVERIFY(*m_dlg->SnoozedUntil() <= QDateTime::currentMSecsSinceEpoch() + 30 * 60'000);
    const QString until = QDateTime::fromMSecsSinceEpoch(*m_dlg->SnoozedUntil()).toString(QStringLiteral("HH:mm"));
    // The tooltip gets one more line that gives the end time in HH:mm form.
    QCOMPARE(m_dlg->TrayTooltipText(), plainTip + QStringLiteral("\n提醒已暂停，至 ") + until);
    // The tray stores its tooltip as GBK bytes, so they are decoded before comparing.
    QCOMPARE(QStringFromGbk(m_dlg->Tray().Tooltip()), m_dlg->TrayTooltipText());
    // Visibility of the resume item is updated when the menu is about to show, so the test emits
    // the signal before checking.
    emit tray->aboutToShow();
    QVERIFY(resume->isVisible());

    // To tomorrow morning: the next 08:00 on the local clock.
    snooze->findChild<QAction*>(QStringLiteral("cmd%1").arg(CZolvDlg::ID_SNOOZE_MORNING))->trigger();
    const QDateTime morning = QDateTime::fromMSecsSinceEpoch(*m_dlg->SnoozedUntil());
    QCOMPARE(morning.time(), QTime(8, 0));
    QVERIFY(morning > QDateTime::currentDateTime());
    // The next 08:00 is later than now and at most one day ahead.
    QVERIFY(morning <= QDateTime::currentDateTime().addDays(1));

    resume->trigger();
    QVERIFY(!m_dlg->SnoozedUntil());
    QCOMPARE(m_dlg->TrayTooltipText(), plainTip);
    emit tray->aboutToShow();
    QVERIFY(!resume->isVisible());

    // A pause that runs out clears itself from the tooltip.
    m_dlg->Snooze(QDateTime::currentMSecsSinceEpoch() + 300);
    QVERIFY(m_dlg->SnoozedUntil());
    QTRY_COMPARE(QStringFromGbk(m_dlg->Tray().Tooltip()), plainTip);
}

// Creates a full QApplication, which the windows, icons and tooltips in these tests need.
QTEST_MAIN(ReminderRulesTest)
#include "ReminderRulesTest.moc"
