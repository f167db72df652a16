#!/usr/bin/python3
# A new user's visit to the archive search page in headless chromium, as the
# README's how-to leads there: the login, the list of the last days' mail
# (dates in the browser's time zone, recipients, sizes, the attachment mark),
# a search, a message read as text and as HTML (in a sandboxed frame: no
# script runs, its form sends nothing, nothing is fetched from a counting
# server on loopback), its downloads (.eml, .zip, an attachment), "Resend to
# me" and "Forward", the other areas' links, the logout, and a user without
# the right shown a page that leads on. The browser's console stays free of
# errors and no file the pages load answers 401 or 404. Screenshots of each
# page go to the screenshot folder. Prints one line per step passed; on a
# fault "FAILED: ..." and exit code 1.
#
# Arguments: those of browser_session.py, then the counting server's port,
# the downloads folder, the screenshot folder, and the name and password of
# a user without the right to the archive. The browser's time zone is the
# one TZ names.
import datetime
import http.server
import json
import os
import re
import sys
import threading
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_session import WAIT_SECONDS, Fault, check, replaced, run_browser, step  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as shown  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

hits = []


class Counter(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        hits.append(self.path)
        self.send_response(204)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *arguments):
        pass


def screenshot(browser, name):
    browser.set_window_size(1400, max(900, browser.execute_script("return document.body.scrollHeight") + 40))
    browser.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))


def log_in(browser, wait, base, user, password):
    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    browser.find_element(By.NAME, "TWK_USER").send_keys(user)
    field = browser.find_element(By.NAME, "TWK_PASS")
    field.send_keys(password)
    field.submit()
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "header.topbar")))


def rows(browser):
    listed = []
    for row in browser.find_elements(By.CSS_SELECTOR, "table.archiverows tbody tr"):
        cell = lambda name: row.find_element(By.CSS_SELECTOR, "td." + name)
        time = cell("date").find_element(By.TAG_NAME, "time")
        listed.append({"subject": cell("subject").text, "date": time.text, "utc": time.get_attribute("datetime"),
                       "from": cell("from").text, "to": cell("to").text, "size": cell("size").text,
                       "mark": bool(cell("att").find_elements(By.TAG_NAME, "img"))})
    return listed


def plain(subject):
    """The subject without the mark the spam blocker may have put before it."""
    return subject[subject.find(":") + 1:] if subject.startswith("Potential SPAM:") else subject


def subjects(browser):
    return sorted(plain(row["subject"]) for row in rows(browser))


def press(browser, wait, element):
    element.click()
    wait.until(replaced(element))
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "header.topbar")))


def search(browser, wait, field, text):
    box = browser.find_element(By.NAME, field)
    box.clear()
    box.send_keys(text)
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "form.archivesearch button.primary"))


def open_message(browser, wait, subject):
    press(browser, wait, browser.find_element(By.PARTIAL_LINK_TEXT, subject))
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "section.archiveviewer")))
    shown_subject = browser.find_element(By.CSS_SELECTOR, "h2.archivesubject").text.strip()
    check(plain(shown_subject) == subject, "the viewer shows " + repr(shown_subject))


def downloaded(wait, name):
    path = os.path.join(DOWNLOADS, name)
    wait.until(lambda b: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
    return path


def status_text(browser):
    return browser.find_element(By.CSS_SELECTOR, ".archivestatus").text.strip()


# What the console says of the hostile message's blocked parts: the sandbox
# blocks its form, the page's policy its picture (which the browser may
# report while a later page shows).
HOSTILE_BLOCKED = ("Blocked form submission", "Loading the image 'twksafeimg")


def console_errors(browser, allowed=()):
    return [entry["message"] for entry in browser.get_log("browser")
            if entry["level"] == "SEVERE" and not any(text in entry["message"] for text in allowed)]


def failed_loads(browser):
    """The responses the pages got for the files they load (style sheets,
    scripts, images) that answered 401 or 404."""
    failed = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") != "Network.responseReceived":
            continue
        response = message["params"]["response"]
        if message["params"].get("type") in ("Stylesheet", "Script", "Image", "Font") and response["status"] in (401, 404):
            failed.append(response["url"] + " " + str(response["status"]))
    return failed


def visit(base, user, password, browser, wait, stranger, stranger_password):
    log_in(browser, wait, base, user, password)
    heading = browser.find_element(By.CSS_SELECTOR, "h1.archiveuser").text
    check(heading == "Archive of " + user, "the page names " + repr(heading))
    areas = [link.text for link in browser.find_elements(By.CSS_SELECTOR, "header.topbar nav li label a")]
    check(areas == ["Archive", "Settings", "Help"], "the areas linked: " + repr(areas))
    check(browser.find_elements(By.CSS_SELECTOR, "header.topbar a.logout"), "no logout link")
    step("logged in")

    # The empty search: the mail of the last days, the user's own only.
    listed = rows(browser)
    check(sorted(plain(row["subject"]) for row in listed) == ["Hostile newsletter", "Quarterly report"],
          "the list holds " + repr(listed))
    zone = zoneinfo.ZoneInfo(os.environ["TZ"])
    for row in listed:
        utc = datetime.datetime.strptime(row["utc"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
        local = utc.astimezone(zone)
        check(local.strftime("%H:%M") in row["date"] and str(local.year) in row["date"],
              "the date " + repr(row["date"]) + " is not " + row["utc"] + " in " + os.environ["TZ"])
        check(row["to"] == "ann@local.test", "the recipients shown: " + repr(row["to"]))
        check(re.fullmatch(r"[1-9][0-9]* bytes|[0-9.]+ KB", row["size"]) is not None,
              "the size shown: " + repr(row["size"]))
        check(row["mark"] == (row["subject"] == "Quarterly report"), "the attachment mark of " + repr(row))
    check("carol" in [row for row in listed if row["subject"] == "Quarterly report"][0]["from"].lower(),
          "the sender shown: " + repr(listed))
    page_text = browser.find_element(By.TAG_NAME, "body").text
    check("\\n" not in page_text and "<?" not in browser.page_source, "the page shows template text")
    screenshot(browser, "archive-list")
    step("lists the last days' mail readably")

    search(browser, wait, "querysubject", "quarterly")
    check(subjects(browser) == ["Quarterly report"], "a search by subject found " + repr(subjects(browser)))
    search(browser, wait, "querysubject", "")
    check(len(rows(browser)) == 2, "the empty search again found " + repr(subjects(browser)))
    step("searches")

    open_message(browser, wait, "Quarterly report")
    text = browser.find_element(By.CSS_SELECTOR, ".archivecontent").text
    check("The figures are attached." in text, "the text view shows " + repr(text))
    screenshot(browser, "archive-message-text")
    step("shows a message as text")

    for selector in ("section.archiveviewer a[href*='prm=eml']", "section.archiveviewer a[href*='fmt=zip']",
                     "ul.archiveattachments a"):
        browser.find_element(By.CSS_SELECTOR, selector).click()
    for name in ("Quarterly_report.eml", "Quarterly_report.zip", "report.pdf"):
        downloaded(wait, name)
    step("downloads the message and its attachment")

    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "section.archiveviewer button[value=resend]"))
    check(status_text(browser) == "Resent 1 of 1 message", "after the resend: " + repr(status_text(browser)))
    step("resent to the user")

    for row in browser.find_elements(By.CSS_SELECTOR, "table.archiverows tbody tr"):
        if row.find_elements(By.LINK_TEXT, "Quarterly report"):
            row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    browser.find_element(By.CSS_SELECTOR, "form.archivelist input[name=addrfwd]").send_keys("boss@remote.test")
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "form.archivelist button[value=fwdto]"))
    check(status_text(browser) == "Forwarded 1 of 1 message", "after the forward: " + repr(status_text(browser)))
    step("forwarded the ticked message")

    errors = console_errors(browser)
    check(not errors, "the console: " + repr(errors))
    open_message(browser, wait, "Hostile newsletter")
    press(browser, wait, browser.find_element(By.CSS_SELECTOR, ".archiveformats a[href*='prm=html']"))
    frame = browser.find_element(By.CSS_SELECTOR, "iframe.archivebody")
    check(frame.get_attribute("sandbox") == "allow-same-origin allow-popups allow-popups-to-escape-sandbox",
          "the frame's sandbox: " + repr(frame.get_attribute("sandbox")))
    screenshot(browser, "archive-message-html")
    browser.switch_to.frame(frame)
    wait.until(shown.presence_of_element_located((By.XPATH, "//*[contains(text(),'Hello reader')]")))
    for button in browser.find_elements(By.CSS_SELECTOR, "input[type=submit], button"):
        button.click()
    browser.switch_to.default_content()
    check(browser.title != "pwned" and browser.execute_script("return window.pwned === undefined"),
          "a script of the message ran")
    # A fetch would have reached the counter by the time the page is asked again.
    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "header.topbar")))
    check(not hits, "the message reached the counting server: " + repr(hits))
    errors = console_errors(browser, HOSTILE_BLOCKED)
    check(not errors, "the console: " + repr(errors))
    step("hostile HTML runs no script, sends no form and loads nothing")

    press(browser, wait, browser.find_element(By.CSS_SELECTOR, "header.topbar nav label a[title=Settings]"))
    check(browser.title.startswith("Settings of"), "the settings link led to " + repr(browser.title))
    browser.back()
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "h1.archiveuser")))
    logout = browser.find_element(By.CSS_SELECTOR, "header.topbar a.logout")
    logout.click()
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    screenshot(browser, "login")
    step("links the settings and logs out")

    errors = console_errors(browser, HOSTILE_BLOCKED)
    check(not errors, "the console: " + repr(errors))
    log_in(browser, wait, base, stranger, stranger_password)
    heading = browser.find_element(By.TAG_NAME, "h1").text
    check(heading == "The archive is not open to you", "a user without the right is shown " + repr(heading))
    check(not browser.find_elements(By.CSS_SELECTOR, "table.archiverows"), "the list shows to a user without the right")
    screenshot(browser, "archive-refused")
    browser.find_element(By.CSS_SELECTOR, "main a.logout").click()
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    step("a user without the right is led on")

    # The refusal answers 403, the page and what the browser asks below it.
    errors = console_errors(browser, HOSTILE_BLOCKED + ("the server responded with a status of 403",))
    check(not errors, "the console: " + repr(errors))
    failed = failed_loads(browser)
    check(not failed, "files the pages load failed: " + repr(failed))
    step("no console error and every file the pages load found")


def main(arguments):
    global DOWNLOADS, SCREENSHOTS
    base, user, password, profile, chromium, driver, driver_log, port = arguments[:8]
    DOWNLOADS, SCREENSHOTS, stranger, stranger_password = arguments[8:12]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Counter)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        return run_browser(profile, chromium, driver, driver_log,
                           lambda browser: visit(base, user, password, browser, WebDriverWait(browser, WAIT_SECONDS),
                                                 stranger, stranger_password),
                           downloads=DOWNLOADS, network_log=True)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
