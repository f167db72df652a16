// The alarm of a calendar item (the alarm list of its first component):
// its trigger, action and times.
#pragma once

class CCalendarItem;
struct CICalDuration;
struct CICalTime;

class CCalendarItemAlarm {
public:
    explicit CCalendarItemAlarm(CCalendarItem& item) : item(item) {}
    CCalendarItemAlarm(const CCalendarItemAlarm&) = delete;
    CCalendarItemAlarm& operator=(const CCalendarItemAlarm&) = delete;

    const char* GetTriggerText();
    void SetTrigger(const char* text);
    bool ResolveTrigger(const CICalTime& start, const CICalTime& end, CICalTime& time);
    bool GetTriggerTime(const CICalTime& start, const CICalTime& end, CICalDuration& duration);
    // 1 EMAIL, 2 DISPLAY, 3 AUDIO, 4 PROCEDURE; any other kind clears the alarm.
    void SetAction(int kind);
    bool ClearAlarm();
    void SetAlarmStart(const CICalTime& time);
    void SetAlarmEnd(const CICalTime& time);
    void SetAlarmDuration(const char* text);

private:
    CCalendarItem& item;
};
