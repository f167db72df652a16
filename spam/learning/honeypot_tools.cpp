/*
 * Both tools load a hive from its folder; one dumps it as text, the other saves it thinned and
 * dumps the result from a fresh load.
 */
#include "spam/learning/honeypot_tools.h"

#include "spam/learning/honeypot_hive.h"

int ListHoneypotBees(const char* folder)
{
    CHoneypotHive hive;
    hive.Init(folder, -1);
    hive.Load();
    hive.WriteText();
    return 0;
}

int ThinHoneypotBees(const char* folder, int threshold, time_t now)
{
    int32_t result = 0;
    {
        // The inner scope destroys this hive before the listing loads the rewritten folder.
        CHoneypotHive hive;
        hive.Init(folder, threshold);
        hive.Load();
        result = hive.Save(threshold, now);
    }
    ListHoneypotBees(folder);
    return result;
}
