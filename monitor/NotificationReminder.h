#pragma once
// Reminders as desktop notifications: each reminder goes to the freedesktop
// notification service (org.freedesktop.Notifications) on a D-Bus
// connection. One notification per contact: a later change of the same
// contact replaces it, changes of different contacts stay separate. The
// notification's "default" and "chat" actions open the contact's chat
// address, "space" a QQ number's personal space, through the shell opener.
// The program plays its own reminder sound once the server took the
// notification; the server is asked not to. A notification the server
// refuses (an error answer, or a service the bus fails to start) goes to
// the fallback instead, so that no reminder is lost.
//
// Every call to the service is asynchronous: a slow or hung service never
// holds the UI thread. The server's capabilities are asked once, before the
// first notification; actions are sent only where it has "actions".
// Lives on the UI thread; the shell opener and the sound must outlive it.

#include "monitor/IReminderSink.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QDBusPendingCallWatcher;

namespace lumiq {

class IReminderSound;
class IShellOpener;

class NotificationReminder : public QObject, public IReminderSink {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    struct Options {
        IShellOpener* shell = nullptr;   // nullptr: the desktop's open
        IReminderSound* sound = nullptr; // nullptr: the reminder wave, resource 164
        // Shows a reminder the service did not take (and plays its sound);
        // empty: such a reminder is dropped.
        std::function<void(const Reminder&)> fallback;
    };

    NotificationReminder(QDBusConnection bus, Options options, QObject* parent = nullptr);
    ~NotificationReminder() override;

    // A notification service is on the bus: running, or started by the bus
    // on the first call. False without a bus. Asks the bus each time.
    bool IsServiceAvailable() const;

    // Sends the notification (after the capabilities, the first time) and
    // plays the sound when the server has taken it.
    void ShowReminder(const Reminder& reminder) override;

    // The server's capabilities once they have been answered (an error
    // reads as none).
    const std::optional<QStringList>& Capabilities() const { return m_capabilities; }

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    struct Addresses {
        std::string chatUrl;
        std::string spaceUrl;
    };
    // The notification of one contact: its id once the server gave one,
    // whether a Notify is in flight, and the newest change that waits for it.
    struct ContactNotice {
        uint id = 0;
        bool pending = false;
        std::optional<Reminder> queued;
    };

    void AskCapabilities();
    void OnCapabilities(QDBusPendingCallWatcher* call);
    void Send(const Reminder& reminder);
    void OnNotified(const std::string& contact, const Reminder& reminder, QDBusPendingCallWatcher* call);
    QStringList ActionsFor(const Reminder& reminder) const;

    QDBusConnection m_bus;
    Options m_options;
    std::unique_ptr<IReminderSound> m_ownSound;
    std::optional<QStringList> m_capabilities;
    bool m_bAskingCapabilities = false;
    std::deque<Reminder> m_beforeCapabilities;
    std::map<std::string, ContactNotice> m_contacts; // by kind and account
    std::map<uint, Addresses> m_addresses;           // by notification id
};

} // namespace lumiq
