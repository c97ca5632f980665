/*
 * Sends each reminder to the notification service asynchronously and keeps the state that ties the
 * answers back together. Reminders that arrive before the capabilities wait in order, then go out
 * one by one. Each contact, keyed by kind and account, has at most one Notify in flight, and the
 * newest change waits behind it. Every id the server returns is mapped to the contact's addresses,
 * so the action and close signals can be matched to this program's notifications.
 */
#include "monitor/NotificationReminder.h"

#include "platform/GbkQString.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace lumiq {
namespace {

constexpr const char* kAppName = "Lumiq";
constexpr const char* kIconAndEntry = "lumiq";
// Sent as the Notify expiry; -1 asks the server to use its own timeout.
constexpr int kServerDefaultExpiry = -1;
// Longest wait for the server's answer (it may first have to be started).
constexpr int kCallTimeoutMs = 10000;

// Body text of the notification; a kind not listed gets an empty body.
QString KindWord(AccountKind kind)
{
    switch (kind) {
    case KIND_QQ:
        return QStringLiteral(u"QQ号");
    case KIND_TAOBAO:
        return QStringLiteral(u"淘宝账号");
    case KIND_ALIBABA:
        return QStringLiteral(u"阿里巴巴贸易通");
    default:
        return QString();
    }
}

// Key into m_contacts: kind 2 and account "abc" give "2:abc".
std::string ContactKey(const Reminder& reminder) { return std::to_string(reminder.kind) + ':' + reminder.account; }

QVariantMap Hints(const Reminder& reminder)
{
    // The server is told not to play a sound, since OnNotified plays the program's own sound.
    return {
        {QStringLiteral("category"),
         reminder.online ? QStringLiteral("presence.online") : QStringLiteral("presence.offline")},
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kIconAndEntry)},
        {QStringLiteral("suppress-sound"), true},
    };
}

} // namespace

NotificationReminder::NotificationReminder(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_options(std::move(options))
{
    // A default sound is owned here, so the pointer kept in m_options stays valid as long as this
    // object.
    if (!m_options.sound) {
        m_ownSound = std::make_unique<ReminderSound>(LoadResourceData(IDR_REMIND_WAVE));
        m_options.sound = m_ownSound.get();
    }
    if (!m_options.shell)
        m_options.shell = &SystemShellOpener();
    // Without a connected bus no signals are subscribed; Notify calls then fail and go to the
    // fallback.
    if (!m_bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    // The subscription has no sender filter, so ids of other programs' notifications arrive too;
    // OnActionInvoked and OnNotificationClosed ignore any id not in m_addresses.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
}

NotificationReminder::~NotificationReminder() = default;

bool NotificationReminder::IsServiceAvailable() const
{
    if (!m_bus.isConnected())
        return false;
    // Blocking calls to the bus daemon; the service counts as available when it is running or can
    // be started on demand.
    QDBusConnectionInterface* daemon = m_bus.interface();
    if (!daemon)
        return false;
    const QString service = QString::fromLatin1(kService);
    if (daemon->isServiceRegistered(service).value())
        return true;
    return daemon->activatableServiceNames().value().contains(service);
}

void NotificationReminder::ShowReminder(const Reminder& reminder)
{
    // Until the capabilities are known every reminder is queued in arrival order; the first one
    // starts the question.
    if (!m_capabilities) {
        m_beforeCapabilities.push_back(reminder);
        AskCapabilities();
        return;
    }
    Send(reminder);
}

void NotificationReminder::AskCapabilities()
{
    // Keeps one GetCapabilities in flight, however many reminders queue behind it.
    if (m_bAskingCapabilities)
        return;
    m_bAskingCapabilities = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QString::fromLatin1(kInterface),
                                                      QStringLiteral("GetCapabilities"));
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &NotificationReminder::OnCapabilities);
}

void NotificationReminder::OnCapabilities(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    QDBusPendingReply<QStringList> reply = *call;
    // An error or timeout sets an empty list, so the question is never asked again and actions are
    // never sent.
    m_capabilities = reply.isValid() ? reply.value() : QStringList();
    m_bAskingCapabilities = false;
    while (!m_beforeCapabilities.empty()) {
        Reminder next = std::move(m_beforeCapabilities.front());
        m_beforeCapabilities.pop_front();
        Send(next);
    }
}

QStringList NotificationReminder::ActionsFor(const Reminder& reminder) const
{
    // Actions come in key and label pairs; "default" and "chat" both open the chat address.
    if (!m_capabilities || !m_capabilities->contains(QStringLiteral("actions")))
        return {};
    const QString chat = QStringLiteral(u"交谈");
    QStringList actions{QStringLiteral("default"), chat, QStringLiteral("chat"), chat};
    if (!reminder.spaceUrl.empty())
        actions << QStringLiteral("space") << QStringLiteral(u"访问空间");
    return actions;
}

void NotificationReminder::Send(const Reminder& reminder)
{
    const std::string contact = ContactKey(reminder);
    ContactNotice& notice = m_contacts[contact];
    // A reminder queued earlier for this contact is overwritten, so only the newest one waiting is
    // sent.
    if (notice.pending) {
        // Its id is not known yet: the newest change follows the answer, so
        // that it replaces the same notification.
        notice.queued = reminder;
        return;
    }
    notice.pending = true;
    QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                         QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // An id of 0 creates a new notification; a nonzero id asks the server to replace that
    // contact's current one.
    notify << QString::fromLatin1(kAppName) << notice.id << QString::fromLatin1(kIconAndEntry)
           << QStringFromGbk(reminder.gbkText) << KindWord(reminder.kind) << ActionsFor(reminder) << Hints(reminder)
           << kServerDefaultExpiry;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, kCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, contact, reminder](QDBusPendingCallWatcher* done) { OnNotified(contact, reminder, done); });
}

void NotificationReminder::OnNotified(const std::string& contact, const Reminder& reminder,
                                      QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    ContactNotice& notice = m_contacts[contact];
    notice.pending = false;
    QDBusPendingReply<uint> reply = *call;
    if (reply.isValid()) {
        // When the server returns a new id instead of the replaced one, the old id's addresses are
        // dropped.
        if (notice.id != 0 && notice.id != reply.value())
            m_addresses.erase(notice.id);
        notice.id = reply.value();
        m_addresses[notice.id] = Addresses{reminder.chatUrl, reminder.spaceUrl};
        // The sound plays only once the server has accepted the notification; a refused one goes
        // to the fallback, or is dropped when there is none.
        if (reminder.sound)
            m_options.sound->Play();
    } else if (m_options.fallback) {
        m_options.fallback(reminder);
    }
    // The waiting change is sent only now, so that it carries the id just received.
    if (notice.queued) {
        Reminder next = std::move(*notice.queued);
        notice.queued.reset();
        Send(next);
    }
}

void NotificationReminder::OnActionInvoked(uint id, const QString& actionKey)
{
    auto it = m_addresses.find(id);
    if (it == m_addresses.end())
        return; // another program's notification, or one of ours already closed
    // Any other key, or "space" without an address, does nothing.
    if (actionKey == QLatin1String("default") || actionKey == QLatin1String("chat"))
        m_options.shell->OpenAddress(it->second.chatUrl); // a failed open is not reported
    else if (actionKey == QLatin1String("space") && !it->second.spaceUrl.empty())
        m_options.shell->OpenAddress(it->second.spaceUrl);
}

void NotificationReminder::OnNotificationClosed(uint id, uint /*reason*/)
{
    // Nothing to do for an id that is not one of this program's open notifications.
    if (m_addresses.erase(id) == 0)
        return;
    // The contact's next change makes a new notification.
    for (auto& [contact, notice] : m_contacts) {
        // Clearing the id makes the next change create a new notification instead of replacing one
        // that is closed.
        if (notice.id == id)
            notice.id = 0;
    }
}

} // namespace lumiq
