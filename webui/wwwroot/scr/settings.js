// The settings page's scripts: switching tabs, and keeping the date
// pickers' days and end dates sound.

// Shows the tab of area and page: the settings form goes back to the server
// with the tab chosen (and the values entered so far). Answers false, so
// that the link that called it is not followed.
function fnSettings(area, page) {
    var form = document.forms["frmusersettings"];
    if (!form)
        return true;
    form.elements["area"].value = area;
    form.elements["page"].value = page;
    form.submit();
    return false;
}

// The form a date picker names: the form itself, or its name or id.
function fnSettingsForm(form) {
    if (typeof form === "string")
        return document.forms[form] || document.getElementById(form);
    return form;
}

// Offers in the day select daySelect the days of month (1 to 12) of year;
// a day past the month's end becomes its last day.
function fnResetDays(daySelect, month, year) {
    if (!daySelect)
        return;
    var days = new Date(parseInt(year, 10), parseInt(month, 10), 0).getDate();
    if (!(days > 0))
        return;
    var chosen = parseInt(daySelect.value, 10) || 1;
    while (daySelect.options.length > days)
        daySelect.remove(daySelect.options.length - 1);
    while (daySelect.options.length < days) {
        var day = String(daySelect.options.length + 1);
        daySelect.add(new Option(day, day));
    }
    daySelect.value = String(Math.min(chosen, days));
}

// The date a picker with base name base shows in form, or null.
function fnPickerDate(form, base) {
    var day = form.elements[base + "Day"], month = form.elements[base + "Month"], year = form.elements[base + "Year"];
    if (!day || !month || !year)
        return null;
    return new Date(parseInt(year.value, 10), parseInt(month.value, 10) - 1, parseInt(day.value, 10));
}

// In form, the pickers whose base names end in "start" and "end" (any
// case) after a shared beginning make a period: an end before its start
// becomes the start.
function fnResetEndDate(form) {
    form = fnSettingsForm(form);
    if (!form || !form.elements)
        return;
    for (var i = 0; i < form.elements.length; ++i) {
        var field = form.elements[i];
        var match = /^(.*)(start)Day$/i.exec(field.name || field.id || "");
        if (!match)
            continue;
        var word = match[2] === "START" ? "END" : (match[2].charAt(0) === "S" ? "End" : "end");
        var startBase = match[1] + match[2], endBase = match[1] + word;
        var start = fnPickerDate(form, startBase), end = fnPickerDate(form, endBase);
        if (!start || !end || end >= start)
            continue;
        form.elements[endBase + "Year"].value = String(start.getFullYear());
        form.elements[endBase + "Month"].value = String(start.getMonth() + 1);
        fnResetDays(form.elements[endBase + "Day"], start.getMonth() + 1, start.getFullYear());
        form.elements[endBase + "Day"].value = String(start.getDate());
    }
}
