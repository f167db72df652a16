// The archive page: each listed date (a time element whose datetime is
// UTC) shown in the reader's own time zone and language.
(function () {
    var format = new Intl.DateTimeFormat(undefined, {
        year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23"
    });
    var times = document.querySelectorAll("time[datetime]");
    for (var i = 0; i < times.length; i++) {
        var when = new Date(times[i].getAttribute("datetime"));
        if (!isNaN(when.getTime())) {
            times[i].title = times[i].getAttribute("datetime");
            times[i].textContent = format.format(when);
        }
    }
})();
