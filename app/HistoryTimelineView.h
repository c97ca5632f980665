#pragma once
// The history dialog's timeline: one bar per day, oldest at the top, with
// online stretches filled, offline ones shaded lightly, unknown ones
// hatched; time with nothing recorded stays blank. Hovering a stretch shows
// its times and state.

#include "monitor/HistoryTimeline.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace lumiq {

class HistoryTimelineView : public QWidget {
public:
    struct Day {
        std::int64_t startMs = 0; // local midnight, UTC milliseconds
        std::int64_t endMs = 0;   // the next local midnight
        std::vector<TimelineStretch> stretches;
    };

    explicit HistoryTimelineView(QWidget* parent = nullptr);

    // Days oldest first.
    void SetDays(std::vector<Day> days);
    const std::vector<Day>& Days() const { return m_days; }

    // Where the moment atMs of day `day` is drawn: on the bar, half-way down.
    QPoint PointOf(int day, std::int64_t atMs) const;
    // "12-13 09:41–12:03 在线 (2小时22分)" for the stretch at pos; empty
    // where there is none.
    QString TextAt(QPoint pos) const;

    static QColor OnlineColor() { return {0x2e, 0x9e, 0x44}; }
    static QColor OfflineColor() { return {0xd6, 0xd6, 0xd6}; }
    static QColor UnknownColor() { return {0xd0, 0x7a, 0x10}; }
    static QColor EmptyColor() { return Qt::white; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect BarRect(int day) const;
    int DayAt(QPoint pos) const;
    const TimelineStretch* StretchAt(QPoint pos, int day) const;

    std::vector<Day> m_days;
};

} // namespace lumiq
