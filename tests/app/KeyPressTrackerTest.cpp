// Telling a key press from Qt's further offers of the same press, for a
// table of offer sequences over a small widget tree:
//   window W > control C > inner control G, and window W > control D;
//   P is a pop-up window of C (as a combo box's list), L a control in it.

#include "app/KeyPressTracker.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

using namespace lumiq;

namespace {

struct Offer {
    char receiver; // 'W', 'C', 'G', 'D', 'P' or 'L'
    int key;
    quint64 timestamp;
    bool autoRepeat = false;
    quint32 scanCode = 71;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Offer>)
Q_DECLARE_METATYPE(std::vector<bool>)

class KeyPressTrackerTest : public QObject {
    Q_OBJECT
private slots:
    void offersOfOnePressAreOnePress_data();
    void offersOfOnePressAreOnePress();
};

void KeyPressTrackerTest::offersOfOnePressAreOnePress_data()
{
    QTest::addColumn<std::vector<Offer>>("offers");
    QTest::addColumn<std::vector<bool>>("newPress");
    const int f5 = Qt::Key_F5;
    const int esc = Qt::Key_Escape;

    QTest::newRow("one press passed up to the window")
        << std::vector<Offer>{{'G', f5, 100}, {'C', f5, 100}, {'W', f5, 100}} << std::vector<bool>{true, false, false};
    // Events made by a program carry no time stamp: the path tells them apart.
    QTest::newRow("the same press made twice without a stamp")
        << std::vector<Offer>{{'G', f5, 0}, {'C', f5, 0}, {'W', f5, 0}, {'G', f5, 0}, {'C', f5, 0}, {'W', f5, 0}}
        << std::vector<bool>{true, false, false, true, false, false};
    QTest::newRow("presses at one control, one after the other")
        << std::vector<Offer>{{'C', f5, 100}, {'C', f5, 180}, {'C', f5, 260}} << std::vector<bool>{true, true, true};
    QTest::newRow("a later press that starts at the parent")
        << std::vector<Offer>{{'G', f5, 100}, {'C', f5, 180}} << std::vector<bool>{true, true};
    QTest::newRow("another key at the parent, same instant")
        << std::vector<Offer>{{'G', f5, 100}, {'C', esc, 100, false, 9}} << std::vector<bool>{true, true};
    QTest::newRow("a held key's repeat") << std::vector<Offer>{{'G', f5, 100},
                                                               {'G', f5, 100, true},
                                                               {'C', f5, 100, true}}
                                         << std::vector<bool>{true, true, false};
    QTest::newRow("a sibling is no parent")
        << std::vector<Offer>{{'G', f5, 0}, {'D', f5, 0}} << std::vector<bool>{true, true};
    // Qt stops passing a press on at the pop-up, which is a window.
    QTest::newRow("a pop-up's press ends at the pop-up")
        << std::vector<Offer>{{'L', f5, 100}, {'P', f5, 100}, {'C', f5, 100}} << std::vector<bool>{true, false, true};
}

void KeyPressTrackerTest::offersOfOnePressAreOnePress()
{
    QFETCH(std::vector<Offer>, offers);
    QFETCH(std::vector<bool>, newPress);

    QWidget window;
    auto* control = new QWidget(&window);
    auto* inner = new QWidget(control);
    auto* sibling = new QWidget(&window);
    auto* popup = new QWidget(control, Qt::Popup);
    auto* inPopup = new QWidget(popup);
    const std::map<char, QWidget*> widgets{{'W', &window}, {'C', control}, {'G', inner},
                                           {'D', sibling}, {'P', popup},   {'L', inPopup}};

    KeyPressTracker tracker;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        const Offer& offer = offers[i];
        QKeyEvent event(QEvent::KeyPress, offer.key, Qt::NoModifier, offer.scanCode, offer.key, 0, QString(),
                        offer.autoRepeat);
        event.setTimestamp(offer.timestamp);
        QVERIFY2(tracker.IsNewPress(widgets.at(offer.receiver), event) == newPress[i],
                 qPrintable(QStringLiteral("offer %1").arg(i + 1)));
    }
}

QTEST_MAIN(KeyPressTrackerTest)
#include "KeyPressTrackerTest.moc"
