// The prompting edit box: the prompt shows as grey text that readers never
// see, goes away on the first key or click, and follows the set-text rules.

#include "controls/CPromptEdit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace lumiq;

namespace {

// "<请输入账号>" in GBK, as the main window sets it.
const std::string kAccountPrompt = "<\xC7\xEB\xCA\xE4\xC8\xEB\xD5\xCB\xBA\xC5>";
// The prompt as text() shows it; GetText must still read empty while it shows.
const QString kAccountPromptText = QString::fromUtf8("<请输入账号>");

// A shown, activated top-level window holding the prompt box and a second line edit, so key, mouse
// and focus events reach the box and focus can be moved away from it. The grey set here is the
// colour the painting test expects first.
struct Window {
    QWidget top;
    CPromptEdit* edit;
    QLineEdit* other;
    Window()
    {
        auto* layout = new QVBoxLayout(&top);
        edit = new CPromptEdit(&top);
        other = new QLineEdit(&top);
        layout->addWidget(edit);
        layout->addWidget(other);
        edit->SetPromptText(kAccountPrompt);
        edit->SetPromptColor(QColor(128, 128, 128));
        top.show();
        top.activateWindow();
    }
};

} // namespace

class PromptEditTest : public QObject {
    Q_OBJECT

private slots:
    void startsShowingThePromptAndReadsEmpty();
    void anyKeyOrButtonClearsThePromptFirst_data();
    void anyKeyOrButtonClearsThePromptFirst();
    void inputMethodAndDropClearThePromptFirst_data();
    void inputMethodAndDropClearThePromptFirst();
    void dialogKeysLeaveThePrompt_data();
    void dialogKeysLeaveThePrompt();
    void setTextRules_data();
    void setTextRules();
    void showPromptAfterUserText();
    void focusPutsTheCaretAfterThePromptWithoutSelection();
    void focusLossIsSignalled();
    void emptyPromptSwitchesThePromptOff();
    void promptIsPaintedInThePromptColour();
};

// A box built without a prompt shows a built-in one in its default colour. In both boxes text()
// returns the prompt while GetText reads empty, and the caret sits at the end of the prompt.
void PromptEditTest::startsShowingThePromptAndReadsEmpty()
{
    CPromptEdit plain;
    QVERIFY(plain.IsPromptShowing());
    QCOMPARE(plain.text(), QString("<Enter text here>"));
    QVERIFY(plain.GetText().isEmpty());
    QCOMPARE(plain.PromptColor(), QColor(119, 121, 118));

    Window w;
    QCOMPARE(w.edit->text(), kAccountPromptText);
    QVERIFY(w.edit->GetText().isEmpty());
    QVERIFY(w.edit->GetTextGbk().empty());
    QCOMPARE(w.edit->cursorPosition(), kAccountPromptText.size());
}

void PromptEditTest::anyKeyOrButtonClearsThePromptFirst_data()
{
    // A row uses either a key or, when key is 0, a mouse button.
    QTest::addColumn<int>("key"); // 0: a mouse button instead
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed"); // typed after the first event
    QTest::addColumn<QString>("expected");
    // A letter becomes the first typed character, so "a" then "bc" reads "abc". Arrow keys, Delete
    // and clicks only remove the prompt and add no text.
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << QString("bc") << QString("abc");
    QTest::newRow("left arrow") << int(Qt::Key_Left) << 0 << QString("12") << QString("12");
    QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << QString("x") << QString("x");
    QTest::newRow("left button") << 0 << int(Qt::LeftButton) << QString("q") << QString("q");
    QTest::newRow("middle button") << 0 << int(Qt::MiddleButton) << QString("q") << QString("q");
    QTest::newRow("right button") << 0 << int(Qt::RightButton) << QString("q") << QString("q");
}

void PromptEditTest::anyKeyOrButtonClearsThePromptFirst()
{
    QFETCH(int, key);
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Window w;
    w.edit->setFocus();
    // The letter is sent as the character 'a'; other keys are sent by key code.
    if (key == Qt::Key_A)
        QTest::keyClick(w.edit, 'a');
    else if (key)
        QTest::keyClick(w.edit, Qt::Key(key));
    else
        QTest::mousePress(w.edit, Qt::MouseButton(button), {}, QPoint(20, 5));
    // The prompt must already be gone after the press alone, before any release or typing.
    QVERIFY(!w.edit->IsPromptShowing());
    if (button) {
        QTest::mouseRelease(w.edit, Qt::MouseButton(button), {}, QPoint(20, 5));
        QApplication::processEvents();
        // Closing all windows also closes the test window, so it is shown again and focus is
        // restored before typing.
        QApplication::closeAllWindows(); // a context menu may have opened
        w.top.show();
        w.edit->setFocus();
    }
    QTest::keyClicks(w.edit, typed);
    QCOMPARE(w.edit->text(), expected);
    QCOMPARE(w.edit->GetText(), expected);
}

// Text that arrives without a key press: an input method's composition and
// commit, or a drop. It must replace the prompt, not join it.
void PromptEditTest::inputMethodAndDropClearThePromptFirst_data()
{
    QTest::addColumn<QString>("preedit"); // composed first (input method only)
    QTest::addColumn<QString>("commit");  // then committed; empty: dropped instead
    QTest::addColumn<QString>("dropped");
    QTest::newRow("commit") << QString() << QString("你好") << QString();
    QTest::newRow("preedit, then commit") << QString("ni") << QString("你") << QString();
    QTest::newRow("drop") << QString() << QString() << QString("12345");
}

void PromptEditTest::inputMethodAndDropClearThePromptFirst()
{
    QFETCH(QString, preedit);
    QFETCH(QString, commit);
    QFETCH(QString, dropped);
    Window w;
    w.edit->setFocus();
    if (!preedit.isEmpty()) {
        // An uncommitted composition with no attributes: the prompt must go, yet text() stays
        // empty.
        QInputMethodEvent composing(preedit, {});
        QApplication::sendEvent(w.edit, &composing);
        QVERIFY(!w.edit->IsPromptShowing());
        QVERIFY(w.edit->text().isEmpty()); // the composition is not text yet
    }
    if (!commit.isEmpty()) {
        // A commit with no preedit, as an input method sends when it confirms a character.
        QInputMethodEvent committing;
        committing.setCommitString(commit);
        QApplication::sendEvent(w.edit, &committing);
    } else {
        QMimeData data;
        data.setText(dropped);
        // The drop point lies near the right edge, past the prompt text, where a kept prompt would
        // end up joined to the dropped text.
        const QPoint at(w.edit->width() - 5, 5);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(w.edit, &enter); // makes the box the drop target
        QVERIFY(enter.isAccepted());
        QVERIFY(w.edit->IsPromptShowing()); // passing over it changes nothing
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(w.edit, &drop);
        QVERIFY(drop.isAccepted());
    }
    // The whole text must be exactly the committed or the dropped string, for example "12345" for
    // the drop row.
    const QString expected = commit.isEmpty() ? dropped : commit;
    QVERIFY(!w.edit->IsPromptShowing());
    QCOMPARE(w.edit->text(), expected);
    QCOMPARE(w.edit->GetText(), expected);
}

// Keys the window acts on before the box (Enter presses the default button,
// Alt+letter a mnemonic) leave the prompt, so the box still reads empty.
void PromptEditTest::dialogKeysLeaveThePrompt_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Alt+A") << int(Qt::Key_A) << int(Qt::AltModifier);
}

void PromptEditTest::dialogKeysLeaveThePrompt()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Window w;
    w.edit->setFocus();
    // Return and keypad Enter each emit returnPressed once while the prompt stays; Alt+A emits
    // nothing.
    QSignalSpy returned(w.edit, &QLineEdit::returnPressed);
    QTest::keyClick(w.edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(w.edit->IsPromptShowing());
    QCOMPARE(w.edit->text(), kAccountPromptText);
    QVERIFY(w.edit->GetText().isEmpty());
    QCOMPARE(returned.count(), key == Qt::Key_A ? 0 : 1);
    QTest::keyClicks(w.edit, "7"); // an ordinary key still ends it
    QCOMPARE(w.edit->GetText(), QString("7"));
}

void PromptEditTest::setTextRules_data()
{
    QTest::addColumn<bool>("fromPrompt"); // start showing the prompt, or with user text "abc"
    QTest::addColumn<QString>("newText");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<bool>("promptAfter");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QString>("readAfter");
    const QString p = kAccountPromptText;
    // A null QString leaves everything as it was. An empty string keeps a showing prompt but
    // clears user text. The prompt's own text keeps a showing prompt, but replaces user text as
    // real text that GetText returns.
    QTest::newRow("no text, prompt") << true << QString() << true << true << p << QString();
    QTest::newRow("no text, user text") << false << QString() << true << false << "abc"
                                        << "abc";
    QTest::newRow("empty, prompt stays") << true << "" << false << true << p << QString();
    QTest::newRow("empty, user text cleared") << false << "" << false << false << ""
                                              << "";
    QTest::newRow("other text ends prompt") << true << "12345" << false << false << "12345"
                                            << "12345";
    QTest::newRow("prompt's own text, prompt stays") << true << p << false << true << p << QString();
    QTest::newRow("prompt's text as user text") << false << p << false << false << p << p;
}

void PromptEditTest::setTextRules()
{
    QFETCH(bool, fromPrompt);
    QFETCH(QString, newText);
    QFETCH(bool, isNull);
    QFETCH(bool, promptAfter);
    QFETCH(QString, shownAfter);
    QFETCH(QString, readAfter);
    Window w;
    if (!fromPrompt) {
        w.edit->SetText("abc");
        QVERIFY(!w.edit->IsPromptShowing());
    }
    // Null-ness travels in its own column and is rebuilt here, so the null rows and the empty rows
    // differ in what SetText receives.
    w.edit->SetText(isNull ? QString() : newText);
    QCOMPARE(w.edit->IsPromptShowing(), promptAfter);
    QCOMPARE(w.edit->text(), shownAfter);
    QCOMPARE(w.edit->GetText(), readAfter);
}

void PromptEditTest::showPromptAfterUserText()
{
    Window w;
    // Plain ASCII digits are the same in GBK, so they round-trip unchanged.
    w.edit->SetTextGbk("10001");
    QCOMPARE(w.edit->GetTextGbk(), std::string("10001"));
    w.edit->SetText("");
    // After the box is cleared, ShowPrompt restores the prompt and puts the caret at its end.
    w.edit->ShowPrompt();
    QVERIFY(w.edit->IsPromptShowing());
    QCOMPARE(w.edit->text(), kAccountPromptText);
    QVERIFY(w.edit->GetText().isEmpty());
    QCOMPARE(w.edit->cursorPosition(), kAccountPromptText.size());
}

void PromptEditTest::focusPutsTheCaretAfterThePromptWithoutSelection()
{
    Window w;
    w.other->setFocus();
    // QTRY waits because focus changes may be delivered by the window system after the call
    // returns.
    QTRY_VERIFY(w.other->hasFocus());
    // Tab focus selects a line edit's whole text; the prompt must not be selected.
    QTest::keyClick(w.other, Qt::Key_Backtab);
    QTRY_VERIFY(w.edit->hasFocus());
    QVERIFY(!w.edit->hasSelectedText());
    QCOMPARE(w.edit->cursorPosition(), kAccountPromptText.size());
    QVERIFY(w.edit->IsPromptShowing());
}

void PromptEditTest::focusLossIsSignalled()
{
    Window w;
    QSignalSpy lost(w.edit, &CPromptEdit::focusLost);
    w.edit->setFocus();
    QTRY_VERIFY(w.edit->hasFocus());
    QTest::keyClicks(w.edit, "77");
    w.other->setFocus();
    // Moving focus to the other edit must emit focusLost exactly once.
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(w.edit->GetText(), QString("77")); // text kept; only an empty box shows the prompt again
}

void PromptEditTest::emptyPromptSwitchesThePromptOff()
{
    Window w;
    w.edit->SetPromptText("");
    QVERIFY(!w.edit->IsPromptShowing());
    QVERIFY(w.edit->text().isEmpty()); // the old prompt is not left behind as text
    QVERIFY(w.edit->GetText().isEmpty());
    w.edit->SetText("");
    QVERIFY(!w.edit->IsPromptShowing());

    w.edit->SetPromptText("hint"); // still off until ShowPrompt
    QVERIFY(w.edit->text().isEmpty());
    w.edit->ShowPrompt();
    QCOMPARE(w.edit->text(), QString("hint"));
}

void PromptEditTest::promptIsPaintedInThePromptColour()
{
    Window w;
    // grab renders the widget, which runs its paint code and records PaintedTextColor.
    w.edit->grab();
    QCOMPARE(w.edit->PaintedTextColor(), QColor(128, 128, 128));

    w.edit->SetPromptColor(QColor(200, 0, 0));
    // PaintedTextColor keeps the colour of the last paint, so it changes only after the next grab.
    QCOMPARE(w.edit->PaintedTextColor(), QColor(128, 128, 128)); // not repainted yet
    const QImage prompt = w.edit->grab().toImage();
    QCOMPARE(w.edit->PaintedTextColor(), QColor(200, 0, 0));
    // Looks for any clearly red pixel: red above 150, green and blue below 90. Grey 128 and black
    // or white cannot match.
    bool reddish = false;
    for (int y = 0; y < prompt.height() && !reddish; ++y)
        for (int x = 0; x < prompt.width() && !reddish; ++x) {
            const QColor c = prompt.pixelColor(x, y);
            reddish = c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
    QVERIFY2(reddish, "prompt not drawn in its colour");

    w.edit->setFocus();
    QTest::keyClicks(w.edit, "abc");
    w.edit->grab();
    // Once the user has typed, the text is painted in the palette's normal text colour.
    QCOMPARE(w.edit->PaintedTextColor(), QApplication::palette(w.edit).color(QPalette::Text));
}

QTEST_MAIN(PromptEditTest)
#include "PromptEditTest.moc"
