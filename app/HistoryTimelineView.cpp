/*
 * Draws the days given by SetDays as horizontal bars and maps times to pixels. BarRect fixes each
 * row's geometry, and PointOf turns a moment into a point on that bar. paintEvent and the hover
 * lookups share this mapping, so a tooltip matches the piece drawn under the pointer. Tooltips
 * come from event(), which asks TextAt for the stretch at the pointer.
 */
#include "app/HistoryTimelineView.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QToolTip>

namespace lumiq {

namespace {

constexpr int kLabelWidth = 76;
constexpr int kAxisHeight = 16;
constexpr int kRowHeight = 22;
constexpr int kBarHeight = 14;
constexpr int kMargin = 6;

QString StateName(int state)
{
    return state == 1 ? QStringLiteral("在线") : state == 0 ? QStringLiteral("不在线或隐身") : QStringLiteral("未知");
}

QString DurationText(std::int64_t ms)
{
    // Whole minutes, truncated: 8,520,000 ms is 142 minutes, giving "2小时22分", and 59,999 ms gives
    // "0分".
    const std::int64_t minutes = ms / 60000;
    if (minutes < 60)
        return QStringLiteral("%1分").arg(minutes);
    return QStringLiteral("%1小时%2分").arg(minutes / 60).arg(minutes % 60);
}

// "HH:mm"; a stretch that runs to the end of its day ends at "24:00".
QString ClockText(std::int64_t ms, std::int64_t dayEndMs)
{
    // The end of the day prints as 24:00, not as the next day's 00:00.
    if (ms >= dayEndMs)
        return QStringLiteral("24:00");
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

} // namespace

HistoryTimelineView::HistoryTimelineView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // paintEvent fills the whole rectangle first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); // every day's bar whole; the table takes the rest
}

void HistoryTimelineView::SetDays(std::vector<Day> days)
{
    m_days = std::move(days);
    updateGeometry();
    update();
}

QSize HistoryTimelineView::sizeHint() const
{
    // Allows 16 pixels per hour: 76 + 384 + 12 = 472 wide, and for 7 days 16 + 154 + 6 = 176 high.
    return {kLabelWidth + 24 * 16 + 2 * kMargin, kAxisHeight + static_cast<int>(m_days.size()) * kRowHeight + kMargin};
}

QRect HistoryTimelineView::BarRect(int day) const
{
    // Each bar is centred in its row: (22 - 14) / 2 = 4, so day 2's bar top is at 16 + 44 + 4 =
    // 64.
    const int top = kAxisHeight + day * kRowHeight + (kRowHeight - kBarHeight) / 2;
    return {kLabelWidth, top, width() - kLabelWidth - kMargin, kBarHeight};
}

QPoint HistoryTimelineView::PointOf(int day, std::int64_t atMs) const
{
    const Day& d = m_days.at(static_cast<std::size_t>(day));
    const QRect bar = BarRect(day);
    // The share is taken of the day's own length, so a 23- or 25-hour day still spans the whole
    // bar. For example, the middle of the day on a 390-pixel bar lands 195 pixels in.
    const double share = double(atMs - d.startMs) / double(d.endMs - d.startMs);
    return {bar.left() + static_cast<int>(share * bar.width()), bar.center().y()};
}

int HistoryTimelineView::DayAt(QPoint pos) const
{
    // Returns -1 over the labels, the hour axis and the gaps between bars.
    for (int day = 0; day < static_cast<int>(m_days.size()); ++day) {
        if (BarRect(day).contains(pos))
            return day;
    }
    return -1;
}

const TimelineStretch* HistoryTimelineView::StretchAt(QPoint pos, int day) const
{
    for (const TimelineStretch& s : m_days[static_cast<std::size_t>(day)].stretches) {
        // At least a pixel wide, so that a short stretch can be found too.
        const int left = PointOf(day, s.startMs).x();
        const int right = std::max(PointOf(day, s.endMs).x(), left + 1);
        if (pos.x() >= left && pos.x() < right)
            return &s;
    }
    return nullptr;
}

QString HistoryTimelineView::TextAt(QPoint pos) const
{
    const int day = DayAt(pos);
    const TimelineStretch* s = day < 0 ? nullptr : StretchAt(pos, day);
    if (!s)
        return {};
    const Day& d = m_days[static_cast<std::size_t>(day)];
    return QDateTime::fromMSecsSinceEpoch(d.startMs).toString(QStringLiteral("MM-dd ")) +
           ClockText(s->startMs, d.endMs) + QStringLiteral("–") + ClockText(s->endMs, d.endMs) + u' ' +
           StateName(s->state) + QStringLiteral(" (") + DurationText(s->endMs - s->startMs) + u')';
}

bool HistoryTimelineView::event(QEvent* event)
{
    // Only tooltip requests are handled here; returning true stops further handling of them.
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = TextAt(help->pos());
    // Hiding the tip when the pointer is off any stretch keeps stale text from lingering.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}

void HistoryTimelineView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    // A Chinese locale is fixed so that weekday names stay Chinese whatever the system locale is.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    painter.setPen(palette().windowText().color());
    // The hours along the top, over the bars' width.
    for (int hour = 0; hour <= 24; hour += 6) {
        const QRect bar = BarRect(0);
        // Labels sit at 0, 6, 12, 18 and 24 over the first bar. All bars share its width, and
        // BarRect needs no day data, so this also works with no days.
        const int x = bar.left() + bar.width() * hour / 24;
        painter.drawText(QRect(x - 20, 0, 40, kAxisHeight), Qt::AlignCenter, QString::number(hour));
    }
    for (int day = 0; day < static_cast<int>(m_days.size()); ++day) {
        const Day& d = m_days[static_cast<std::size_t>(day)];
        const QRect bar = BarRect(day);
        painter.setPen(palette().windowText().color());
        const QDate date = QDateTime::fromMSecsSinceEpoch(d.startMs).date();
        painter.drawText(QRect(0, bar.top() - 4, kLabelWidth - 6, kBarHeight + 8), Qt::AlignRight | Qt::AlignVCenter,
                         chinese.toString(date, QStringLiteral("MM-dd ddd")));
        // The bar is filled blank first, so time covered by no stretch shows EmptyColor.
        painter.fillRect(bar, EmptyColor());
        for (const TimelineStretch& s : d.stretches) {
            const int left = PointOf(day, s.startMs).x();
            // Pieces are at least one pixel wide, the same rule StretchAt uses for hovering.
            const QRect piece(left, bar.top(), std::max(PointOf(day, s.endMs).x() - left, 1), bar.height());
            if (s.state == 1)
                painter.fillRect(piece, OnlineColor());
            else if (s.state == 0)
                painter.fillRect(piece, OfflineColor());
            else
                painter.fillRect(piece, QBrush(UnknownColor(), Qt::BDiagPattern));
        }
        painter.setPen(QColor(0x90, 0x90, 0x90));
        // The rectangle is shrunk by one pixel so the outline lies inside the bar's rectangle.
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
    }
}

} // namespace lumiq
