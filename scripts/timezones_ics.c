/* Writes the VTIMEZONE components of the named zones, as libical builds
   them from the system's tz database, framed as one calendar. Used by
   make-timezones; not part of the server. */
#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    fputs("BEGIN:VCALENDAR\r\nPRODID:-//quarn//timezones//EN\r\nVERSION:2.0\r\n", stdout);
    for (int i = 1; i < argc; ++i) {
        icaltimezone* zone = icaltimezone_get_builtin_timezone(argv[i]);
        if (!zone) {
            fprintf(stderr, "no zone %s\n", argv[i]);
            continue;
        }
        icalcomponent* component = icaltimezone_get_component(zone);
        if (!component)
            continue;
        char* text = icalcomponent_as_ical_string_r(component);
        fputs(text, stdout);
        free(text);
    }
    fputs("END:VCALENDAR\r\n", stdout);
    return 0;
}
