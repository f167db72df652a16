#!/usr/bin/python3
# The README's how-to visit carried on in headless chromium once webmail and
# the quarantine are on too (webmail takes the root, the archive answers at
# /archive/): from webmail the bar reaches the archive, the quarantine, the
# settings (its white list a box of its lines, however few) and the help,
# each page showing the one bar and drawn by the one style sheet; in the
# archive a date range ending today finds today's mail,
# a message whose subject holds accents, the euro sign and CJK characters
# downloads under that name, an HTML message shows the picture it carries
# (cid:) with no console error, and "Resend to me" with nothing ticked says
# so; an unknown path answers a page; a user without the right to the
# archive is refused by a page of the same look, below the archive and
# below its downloads. A picture of every page goes to the screenshot
# folder, to be looked at side by side. Prints one line per step passed; on
# a fault "FAILED: ..." and exit code 1.
#
# Arguments: those of browser_session.py, then the downloads folder, the
# screenshot folder, and the name and password of a user without the right
# to the archive.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import archive_visit  # noqa: E402
from archive_visit import failed_loads, open_message, plain, press, rows, status_text  # noqa: E402
from browser_session import WAIT_SECONDS, Fault, check, replaced, run_browser, step  # noqa: E402
from selenium.common.exceptions import TimeoutException, WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as shown  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

NAMED_SUBJECT = "Gr\u00fc\u00dfe \u20ac \u6f22\u5b57 Zusammenfassung"
PICTURE_SUBJECT = "Picture inside"
# The bar's areas, in its order, for a user who may use every one.
EVERY_AREA = ["Archive", "Webmail", "Quarantine", "Settings", "Help"]
# The style sheet's colour of the bar and font of the page.
BAR_COLOUR = "rgb(40, 60, 110)"


def screenshot(browser, name):
    browser.set_window_size(1400, max(900, browser.execute_script("return document.body.scrollHeight") + 40))
    browser.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))


def severe(browser, allowed=()):
    return [entry["message"] for entry in browser.get_log("browser")
            if entry["level"] == "SEVERE" and not any(text in entry["message"] for text in allowed)]


def one_look(browser, user, areas, what):
    """The page shows the one bar (the user, the areas given, the logout)
    and is drawn by the one style sheet, named from the root."""
    bars = browser.find_elements(By.CSS_SELECTOR, "header.topbar")
    check(len(bars) == 1, what + ": " + str(len(bars)) + " bars")
    shown_areas = [link.text for link in bars[0].find_elements(By.CSS_SELECTOR, "nav li label a")]
    check(shown_areas == areas, what + ": the bar links " + repr(shown_areas))
    name = bars[0].find_element(By.CSS_SELECTOR, ".username").text
    check(name == user, what + ": the bar names " + repr(name))
    check(bars[0].find_elements(By.CSS_SELECTOR, "a.logout"), what + ": no logout in the bar")
    sheets = browser.execute_script("return Array.from(document.styleSheets).map(function (s) { return s.href; })")
    check(sheets == [BASE + "/css/default.css"], what + ": the style sheets " + repr(sheets))
    drawn = browser.execute_script("""
        return [getComputedStyle(document.querySelector("header.topbar")).backgroundColor,
                getComputedStyle(document.body).fontFamily,
                document.styleSheets[0].cssRules.length > 0];""")
    check(drawn == [BAR_COLOUR, "sans-serif", True], what + ": drawn as " + repr(drawn))


def through_bar(browser, wait, label, marker):
    """Follows the bar's link to the area label; the page shows marker."""
    link = browser.find_element(By.CSS_SELECTOR, "header.topbar nav label a[title='" + label + "']")
    link.click()
    wait.until(replaced(link))
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, marker)))


def log_in(browser, wait, base, user, password, marker):
    archive_visit.log_in(browser, wait, base, user, password)
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, marker)))


def areas(browser, wait, base, user):
    one_look(browser, user, EVERY_AREA, "webmail")
    screenshot(browser, "webmail")
    for label, marker, name in (("Archive", "h1.archiveuser", "archive"), ("Quarantine", "table.quarantine", "quarantine"),
                                ("Settings", "ul.settingstabs", "settings"), ("Help", "ul.helptopics", "help")):
        through_bar(browser, wait, label, marker)
        one_look(browser, user, EVERY_AREA, name)
        if name == "settings":
            # The white list is a box of its ten lines, empty as it is.
            height = browser.execute_script(
                "return document.querySelector('select[name=userdatalistspamwlist]').offsetHeight")
            check(height >= 100, "the white list's box is " + repr(height) + " pixels high")
        screenshot(browser, name)
        through_bar(browser, wait, "Webmail", "h1.webmailuser")
    step("from webmail the bar reaches the archive, the quarantine, the settings and the help, each of one look")


def to_archive(browser, wait, base):
    """The archive with the empty search (the session keeps the last one):
    the mail of the last days."""
    browser.get(base + "/archive/")
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "h1.archiveuser")))
    dated = browser.find_element(By.CSS_SELECTOR, "form.archivesearch input[name=dateEnable]")
    if dated.is_selected():
        dated.click()
    for name in ("querytext", "querysubject", "querysender", "queryrcpt"):
        browser.find_element(By.NAME, name).clear()
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "form.archivesearch button.primary"))


def dates(browser, wait, base, user):
    to_archive(browser, wait, base)
    # The form's own range: from its first day to today.
    browser.find_element(By.CSS_SELECTOR, "form.archivesearch input[name=dateEnable]").click()
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "form.archivesearch button.primary"))
    listed = sorted(plain(row["subject"]) for row in rows(browser))
    check(listed == sorted(["Hostile newsletter", "Quarterly report", NAMED_SUBJECT, PICTURE_SUBJECT]),
          "the range ending today found " + repr(listed))
    screenshot(browser, "archive-dates")
    step("a date range ending today finds today's mail")


def named_download(browser, wait, base, user):
    to_archive(browser, wait, base)
    row = [row for row in browser.find_elements(By.CSS_SELECTOR, "table.archiverows tbody tr")
           if row.find_elements(By.LINK_TEXT, NAMED_SUBJECT)]
    check(len(row) == 1, "no one row of " + repr(NAMED_SUBJECT))
    row[0].find_element(By.CSS_SELECTOR, "td.get a[href*='prm=eml']").click()
    name = NAMED_SUBJECT.replace(" ", "_") + ".eml"
    path = os.path.join(DOWNLOADS, name)
    try:
        wait.until(lambda b: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
    except TimeoutException:
        raise Fault("no download " + repr(name) + " came; the folder holds " + repr(os.listdir(DOWNLOADS)))
    step("a download keeps the subject's characters in its name")


def own_picture(browser, wait, base, user):
    to_archive(browser, wait, base)
    severe(browser)
    open_message(browser, wait, PICTURE_SUBJECT)
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, ".archiveformats a[href*='prm=html']"))
    frame = browser.find_element(By.CSS_SELECTOR, "iframe.archivebody")
    browser.switch_to.frame(frame)
    try:
        picture = wait.until(shown.presence_of_element_located((By.TAG_NAME, "img")))
        wait.until(lambda b: b.execute_script("return arguments[0].complete", picture))
        size = browser.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", picture)
    finally:
        browser.switch_to.default_content()
    one_look(browser, user, EVERY_AREA, "the message viewer")
    screenshot(browser, "archive-message-picture")
    errors = severe(browser)
    check(size == [40, 20] and not errors,
          "the message's picture shows at " + repr(size) + "; the console: " + repr(errors))
    step("an HTML message shows its own picture with no console error")


def resend_nothing(browser, wait, base, user):
    to_archive(browser, wait, base)
    for box in browser.find_elements(By.CSS_SELECTOR, "table.archiverows input[type=checkbox]"):
        check(not box.is_selected(), "a message is ticked")
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "form.archivelist button[value=resend]"))
    said = status_text(browser)
    check(said.startswith("Nothing was resent"), "after a resend of nothing: " + repr(said))
    step("resend with nothing ticked says so")


def not_found(browser, wait, base):
    browser.get(base + "/nosuchpage/")
    wait.until(lambda b: b.execute_script("return document.readyState") == "complete")
    severe(browser)  # the 404 itself
    kind = browser.execute_script("return document.contentType")
    heading = browser.find_elements(By.TAG_NAME, "h1")
    check(kind == "text/html" and heading and "<" not in heading[0].text,
          "the unknown path shows " + repr(kind) + " " + repr(browser.find_element(By.TAG_NAME, "body").text[:200]))
    screenshot(browser, "not-found")
    step("an unknown path answers a page")


def refused(browser, wait, base, stranger, password):
    log_in(browser, wait, base, stranger, password, "h1.webmailuser")
    areas = [area for area in EVERY_AREA if area != "Archive"]
    for path, name in (("/archive/", "refused-archive"),
                       ("/archive/download/?acomp=wael&act=download&prm=eml&ref=1", "refused-download")):
        browser.get(base + path)
        wait.until(shown.presence_of_element_located((By.TAG_NAME, "h1")))
        heading = browser.find_element(By.TAG_NAME, "h1").text
        check(heading == "The archive is not open to you", path + " shows " + repr(heading))
        one_look(browser, stranger, areas, path)
        screenshot(browser, name)
    errors = severe(browser, ("the server responded with a status of 403",))
    check(not errors, "the console: " + repr(errors))
    step("a user without the right is refused by a page of the same look, below the archive and its downloads")


def visit(base, user, password, browser, wait, stranger, stranger_password):
    """Each part runs even when one before it failed, so that every fault
    is told; the visit fails when any did."""
    faults = []

    def part(work, *arguments):
        try:
            work(browser, wait, base, *arguments)
        except (Fault, WebDriverException) as error:
            browser.switch_to.default_content()
            faults.append(str(error))
            print("FAILED: " + str(error), flush=True)

    log_in(browser, wait, base, user, password, "h1.webmailuser")
    step("logged in to webmail")
    part(areas, user)
    for work in (dates, named_download, own_picture, resend_nothing):
        part(work, user)
    part(not_found)
    browser.get(base + "/?action=logout")
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    part(refused, stranger, stranger_password)
    failed = [load for load in failed_loads(browser) if "/nosuchpage/" not in load]
    check(not failed, "files the pages load failed: " + repr(failed))
    step("every file the pages load found")
    check(not faults, str(len(faults)) + " parts of the visit failed")


def main(arguments):
    global BASE, DOWNLOADS, SCREENSHOTS
    base, user, password, profile, chromium, driver, driver_log = arguments[:7]
    BASE = base
    DOWNLOADS, SCREENSHOTS, stranger, stranger_password = arguments[7:11]
    return run_browser(profile, chromium, driver, driver_log,
                       lambda browser: visit(base, user, password, browser, WebDriverWait(browser, WAIT_SECONDS),
                                             stranger, stranger_password),
                       downloads=DOWNLOADS, network_log=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
