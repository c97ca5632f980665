#include "monitor/CRemind.h"

#include "controls/DialogUnits.h"
#include "platform/GbkQString.h"
#include "platform/ReminderSound.h"
#include "platform/SessionType.h"
#include "platform/ShellOpen.h"
#include "platform/WindowOpacity.h"
#include "res/ResourceTable.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace lumiq {

CRemind* g_pRemind = nullptr;

namespace {

const QColor kBackground(217, 225, 247);
const QColor kText(0, 0, 0);
constexpr int kFadeTickMs = 16;

QRect PrimaryWorkArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

CRemind::CRemind(QWidget* owner) : CRemind(owner, Options()) {}

CRemind::CRemind(QWidget* owner, Options options)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_options(std::move(options))
{
    if (!m_options.sound) {
        m_ownSound = std::make_unique<ReminderSound>(LoadResourceData(IDR_REMIND_WAVE));
        m_options.sound = m_ownSound.get();
    }
    if (!m_options.shell)
        m_options.shell = &SystemShellOpener();
    if (!m_options.canFade)
        m_options.canFade = &DesktopCanFadeWindows;

    setObjectName(QStringLiteral("CRemind"));
    setWindowTitle(QStringLiteral("Lumiq"));
    setModal(false);
    setFont(DialogFont());
    setFixedSize(DialogSize(188, 75));
    QPalette colours = palette();
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        colours.setColor(role, kBackground);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        colours.setColor(role, kText);
    setPalette(colours);
    setAutoFillBackground(true);
    // The controls inherit the window's cursor, so the hand shows over all of it.
    std::optional<QCursor> hand = LoadCursorResource(IDC_HAND);
    setCursor(hand ? *hand : QCursor(Qt::PointingHandCursor));

    BuildControls();

    m_fadeTimer.setInterval(kFadeTickMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, &CRemind::StepFade);

    m_bClaimPosition = m_options.claimPosition.value_or(!IsWaylandSession());
    if (!m_bClaimPosition)
        setAttribute(Qt::WA_ShowWithoutActivating);
    m_workArea = m_options.workArea.isEmpty() ? PrimaryWorkArea() : m_options.workArea;
    PlaceAtCorner();
}

CRemind::~CRemind()
{
    if (g_pRemind == this)
        g_pRemind = nullptr;
}

void CRemind::BuildControls()
{
    m_pMessage = new QLabel(QStringLiteral(u"上线了！"), this);
    m_pMessage->setObjectName(QStringLiteral("message"));
    m_pMessage->setGeometry(DialogRect(15, 13, 166, 33));
    m_pMessage->setTextFormat(Qt::PlainText); // nicknames come from the network
    m_pMessage->setWordWrap(true);
    m_pMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pMessage->installEventFilter(this);

    m_pOk = new QPushButton(QStringLiteral(u"确定"), this);
    m_pOk->setObjectName(QStringLiteral("ok"));
    m_pOk->setGeometry(DialogRect(131, 57, 50, 14));
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CRemind::accept);
}

void CRemind::PlaceAtCorner()
{
    if (!m_bClaimPosition || m_workArea.isEmpty())
        return;
    const QSize outer = frameGeometry().size();
    m_placedOuter = outer;
    // QRect::right()/bottom() are the last pixels inside, hence the + 1.
    move(m_workArea.right() + 1 - outer.width(), m_workArea.bottom() + 1 - outer.height());
}

void CRemind::FollowFrame()
{
    // A window manager's frame becomes known only after the window is
    // mapped, usually later than the first showing: whenever the outer size
    // differs from the one the placement used, place again against the
    // work area taken at creation. A window dragged away stays where it is.
    if (isVisible() && frameGeometry().size() != m_placedOuter)
        PlaceAtCorner();
}

QString CRemind::MessageText() const { return m_pMessage->text(); }

void CRemind::ShowReminder(const std::string& gbkText, const std::string& chatUrl, bool sound)
{
    StopFade();
    m_pMessage->setText(QStringFromGbk(gbkText));
    m_link = chatUrl;
    showNormal();
    if (m_bClaimPosition) {
        raise();
        activateWindow();
    }
    if (sound)
        m_options.sound->Play();
}

bool CRemind::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        FollowFrame();
        break;
    default:
        break;
    }
    return handled;
}

void CRemind::accept()
{
    if (m_fading || !isVisible())
        return;
    if (!m_options.canFade()) {
        // A window that cannot fade would stand frozen for the fade's second.
        QDialog::done(QDialog::Accepted);
        return;
    }
    m_fading = true;
    m_fadeStart = Now();
    m_fadeTimer.start();
}

void CRemind::StepFade()
{
    if (!m_fading)
        return;
    const std::int64_t elapsed = std::max<std::int64_t>(0, Now() - m_fadeStart);
    if (elapsed >= kFadeMs) {
        // Hidden first, made opaque again after: no flash of the whole window.
        QDialog::done(QDialog::Accepted); // hides; the window is kept for the next reminder
        StopFade();
        return;
    }
    SetOpacity(1.0 - double(elapsed) / kFadeMs);
}

void CRemind::StopFade()
{
    m_fadeTimer.stop();
    m_fading = false;
    SetOpacity(1.0);
}

void CRemind::SetOpacity(double opacity)
{
    setWindowOpacity(opacity); // what windowOpacity() reads back
    if (QWindow* window = windowHandle())
        SetWindowOpacity(window, opacity);
}

void CRemind::reject()
{
    StopFade();
    QDialog::reject();
}

void CRemind::closeEvent(QCloseEvent* event)
{
    // The close box fades like OK instead of closing at once.
    event->ignore();
    accept();
}

bool CRemind::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pMessage && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_pMessage->rect().contains(mouse->position().toPoint())) {
            OnMessageClicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CRemind::OnMessageClicked()
{
    m_options.shell->OpenAddress(m_link); // a failed open is not reported
    StopFade();
    QDialog::done(QDialog::Accepted);
}

std::int64_t CRemind::Now() const
{
    if (m_options.clock)
        return m_options.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace lumiq
