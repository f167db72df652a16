#!/usr/bin/python3
# A user's visit to the spam quarantine in headless chromium, driven by
# selenium: the login, a list of only the user's held messages, a hostile
# HTML message viewed (no script runs, nothing is fetched from a counting
# server on loopback), a forged release posted from a page of another
# loopback origin (nothing changes), one message released with its sender
# white-listed, one deleted, the rest deleted all at once, and the alert
# preview page. Prints one line per step passed; on a fault "FAILED: ..."
# and exit code 1.
#
# Arguments: those of browser_session.py, then the counting server's port.
import http.server
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_session import WAIT_SECONDS, Fault, check, run_browser, step  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as shown  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

hits = []


class Counter(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/forge":
            body = FORGE.encode()
        else:
            hits.append(self.path)
            body = b""
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def subjects(browser):
    return [link.text for link in browser.find_elements(By.CSS_SELECTOR, "table a")]


def row_box(browser, subject):
    for row in browser.find_elements(By.CSS_SELECTOR, "table tr"):
        if row.find_elements(By.LINK_TEXT, subject):
            return row.find_element(By.CSS_SELECTOR, "input[type=checkbox]")
    raise Fault("no row for " + repr(subject))


def press(browser, wait, value):
    button = browser.find_element(By.CSS_SELECTOR, "button[name=SUBMIT][value=" + value + "]")
    button.click()
    wait.until(shown.staleness_of(button))
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "table")))


def visit(base, user, password, browser, wait):
    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    browser.find_element(By.NAME, "TWK_USER").send_keys(user)
    field = browser.find_element(By.NAME, "TWK_PASS")
    field.send_keys(password)
    field.submit()
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "table")))
    listed = sorted(subjects(browser))
    check(listed == ["Cheap pills", "Hostile page", "Meeting"], "the list holds " + repr(listed))
    step("lists only the user's held messages")

    browser.find_element(By.LINK_TEXT, "Hostile page").click()
    wait.until(shown.presence_of_element_located((By.XPATH, "//*[contains(text(),'Hello')]")))
    check(browser.title != "pwned", "a script of the message ran")
    check(not hits, "the message fetched " + repr(hits))
    step("hostile HTML runs no script and loads nothing")

    browser.get(COUNTER + "/forge")
    wait.until(lambda b: b.current_url.startswith(base))
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "body")))
    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "table")))
    listed = sorted(subjects(browser))
    check(listed == ["Cheap pills", "Hostile page", "Meeting"], "a forged release changed the list: " + repr(listed))
    step("a form of another origin changes nothing")

    row_box(browser, "Cheap pills").click()
    browser.find_element(By.NAME, "whitelist").click()
    press(browser, wait, "SEND")
    check("Cheap pills" not in subjects(browser), "the released message is still listed")
    step("released one")

    row_box(browser, "Meeting").click()
    press(browser, wait, "DELETE")
    check(sorted(subjects(browser)) == ["Hostile page"], "after deleting one: " + repr(subjects(browser)))
    step("deleted one")

    press(browser, wait, "DELETEALL")
    check("No messages are held for you." in browser.page_source, "deleting all left " + repr(subjects(browser)))
    step("deleted all")

    browser.get(base + "/previewemail")
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "body")))
    check("<?" not in browser.page_source and "501" not in browser.title, "the preview page: " + browser.page_source[:300])
    step("alert preview shown")
    check(not hits, "the visit fetched " + repr(hits))


def main(arguments):
    global COUNTER, FORGE
    base, user, password, profile, chromium, driver, driver_log, port = arguments[:8]
    COUNTER = "http://localhost:" + port
    FORGE = ("<html><body><form method='post' action='" + base + "/'><input name='SUBMIT' value='SEND'>"
             "<input name='DELETEALL' value='1'></form><script>document.forms[0].submit()</script></body></html>")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Counter)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        return run_browser(profile, chromium, driver, driver_log,
                           lambda browser: visit(base, user, password, browser, WebDriverWait(browser, WAIT_SECONDS)))
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
