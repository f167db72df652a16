#!/usr/bin/python3
# A user's visit to the spam quarantine in headless chromium, driven by
# selenium: the login, a list of only the user's held messages, a hostile
# HTML message viewed (no script runs, nothing is fetched from a counting
# server on loopback), a forged release posted from a page of another
# loopback origin (nothing changes), one message released with its sender
# white-listed, one deleted, the rest deleted all at once, and the alert
# preview page; the list's columns each under a heading and the dates of
# messages without a Date header those they arrived at. Then, as a sender
# who got a challenge, the challenge page: its verification picture loads
# (a PNG of the size the page gives it), its code read from the picture
# releases the held message. Pictures of the pages are kept
# (browser_session.shot); the pages leave the console without an error.
# Prints one line per step passed; on a fault "FAILED: ..." and exit code 1.
#
# Arguments: those of browser_session.py, then the counting server's port,
# the challenge link's path and query, and the file of the glyphs the
# verification picture draws its characters with (one a line: the
# character, a blank, then its rows of "0" and "1", top first).
import calendar
import http.server
import os
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_session import WAIT_SECONDS, Fault, check, console_errors, page_clean, replaced, run_browser, shot, step  # noqa: E402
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
    wait.until(replaced(button))
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "table")))


def arrived_lately(text):
    """Whether text is a date of the web interface's form ("Dec 2, 2026,
    10:00", the server's local time) within a day of now: the held messages
    arrived while the test ran."""
    try:
        parsed = time.strptime(text.strip(), "%b %d, %Y, %H:%M")
    except ValueError:
        return False
    return abs(calendar.timegm(parsed) - time.time()) < 2 * 86400


def visit(base, user, password, browser, wait):
    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    page_clean(browser, "the login form")
    browser.find_element(By.NAME, "TWK_USER").send_keys(user)
    field = browser.find_element(By.NAME, "TWK_PASS")
    field.send_keys(password)
    field.submit()
    wait.until(shown.presence_of_element_located((By.TAG_NAME, "table")))
    listed = sorted(subjects(browser))
    check(listed == ["Cheap pills", "Hostile page", "Meeting"], "the list holds " + repr(listed))
    step("lists only the user's held messages")

    # Every column has its heading; the messages hold no Date header, so
    # each shows when it arrived.
    headings = [cell.text for cell in browser.find_elements(By.CSS_SELECTOR, "table tr th")]
    rows = browser.find_elements(By.XPATH, "//table//tr[td/input]")
    check(all(len(row.find_elements(By.TAG_NAME, "td")) == len(headings) for row in rows) and "Reason" in headings,
          "headings " + repr(headings) + " over rows of " +
          repr([len(row.find_elements(By.TAG_NAME, "td")) for row in rows]) + " cells")
    dates = [row.find_elements(By.TAG_NAME, "td")[headings.index("Date")].text for row in rows]
    check(len(dates) == 3 and all(arrived_lately(date) for date in dates), "the list's dates: " + repr(dates))
    shot(browser, "quarantine-list")
    page_clean(browser, "the list")
    browser.find_element(By.LINK_TEXT, "Meeting").click()
    wait.until(shown.presence_of_element_located((By.XPATH, "//*[contains(text(),'See you.')]")))
    date = browser.find_element(By.XPATH, "//tr[th='Date']/td").text
    check(arrived_lately(date), "the message's date: " + repr(date))
    shot(browser, "quarantine-message")
    page_clean(browser, "a held message")
    step("every column has its heading and each message the date it arrived")

    browser.get(base + "/")
    wait.until(shown.presence_of_element_located((By.LINK_TEXT, "Hostile page")))
    browser.find_element(By.LINK_TEXT, "Hostile page").click()
    wait.until(shown.presence_of_element_located((By.XPATH, "//*[contains(text(),'Hello')]")))
    check(browser.title != "pwned", "a script of the message ran")
    check(not hits, "the message fetched " + repr(hits))
    # What the policy refused is said on the console.
    console_errors(browser)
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
    # The alert mail's pictures are its parts ("cid:"), which no page has.
    console_errors(browser)
    step("alert preview shown")
    check(not hits, "the visit fetched " + repr(hits))


def read_code(width, height, reds, glyphs):
    """The code drawn in a verification picture of width x height (reds: a
    grey a pixel, rows from the top): each character is drawn in a grey of
    its own, darker than any noise, in the glyphs' font; the ink of each
    grey, split where a column holds none, is read as the glyph (at the
    place) that differs from it in the fewest pixels. The characters from
    left to right."""
    inks = {}
    for y in range(height):
        for x in range(width):
            if reds[y * width + x] <= 191:
                inks.setdefault(reds[y * width + x], set()).add((x, y))
    pieces = []
    for points in inks.values():
        columns = sorted(set(x for x, _ in points))
        start = 0
        for i in range(1, len(columns) + 1):
            if i == len(columns) or columns[i] > columns[i - 1] + 1:
                wanted = set(columns[start:i])
                pieces.append({point for point in points if point[0] in wanted})
                start = i
    found = []
    for piece in pieces:
        left = min(x for x, _ in piece)
        top = min(y for _, y in piece)
        best = None
        for character, ink in glyphs.items():
            for dx in range(left - 5, left + 1):
                for dy in range(top - 12, top + 1):
                    placed = {(x + dx, y + dy) for x, y in ink}
                    differs = len(placed ^ piece)
                    if best is None or differs < best[0]:
                        best = (differs, dx, character)
        found.append((best[1], best[2]))
    return "".join(character for _, character in sorted(found))


def challenge(base, browser, wait, link, glyphs):
    """A sender's visit to the challenge link: the picture loads as a PNG of
    the page's size; the code read from it releases the message (a code
    read wrongly gets a new picture: read again)."""
    browser.get(base + link)
    for attempt in range(5):
        image = wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "img[alt='Verification code']")))
        wait.until(lambda b: b.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", image))
        size = browser.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight, "
                                      "arguments[0].width, arguments[0].height]", image)
        check(size == [120, 32, 120, 32], "the picture's size (natural, shown): " + repr(size))
        with urllib.request.urlopen(image.get_attribute("src"), timeout=WAIT_SECONDS) as answer:
            kind = answer.headers.get("Content-Type")
            data = answer.read()
        check(kind == "image/png" and data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
              and int.from_bytes(data[16:20], "big") == 120 and int.from_bytes(data[20:24], "big") == 32,
              "the picture's address answers " + repr(kind) + " " + repr(data[:32]))
        if attempt == 0:
            shot(browser, "challenge")
            page_clean(browser, "the challenge page")
            step("the challenge page's picture is a PNG of its size")
        width, height, reds = browser.execute_script("""
            var image = arguments[0], canvas = document.createElement("canvas");
            canvas.width = image.naturalWidth;
            canvas.height = image.naturalHeight;
            var context = canvas.getContext("2d");
            context.drawImage(image, 0, 0);
            var data = context.getImageData(0, 0, canvas.width, canvas.height).data, reds = [];
            for (var i = 0; i < data.length; i += 4)
                reds.push(data[i]);
            return [canvas.width, canvas.height, reds];""", image)
        field = browser.find_element(By.NAME, "vrfycode")
        field.send_keys(read_code(width, height, reds, glyphs))
        browser.find_element(By.NAME, "submitparam").click()
        wait.until(replaced(field))
        wait.until(shown.presence_of_element_located((By.TAG_NAME, "h1")))
        if "Your message has been delivered" in browser.page_source:
            shot(browser, "challenge-answered")
            page_clean(browser, "the answered challenge")
            step("the code read from the picture releases the message")
            return
        check("The code was not right" in browser.page_source, "after the code: " + browser.page_source[:500])
    raise Fault("no code read from five pictures was right")


def read_glyphs(path):
    glyphs = {}
    with open(path, encoding="ascii") as lines:
        for line in lines:
            character, rows = line.rstrip("\n").split(" ", 1)
            glyphs[character] = {(x, y) for y, row in enumerate(rows.split(",")) for x, bit in enumerate(row)
                                 if bit == "1"}
    return glyphs


def main(arguments):
    global COUNTER, FORGE
    base, user, password, profile, chromium, driver, driver_log, port, link, glyph_file = arguments[:10]
    glyphs = read_glyphs(glyph_file)
    COUNTER = "http://localhost:" + port
    FORGE = ("<html><body><form method='post' action='" + base + "/'><input name='SUBMIT' value='SEND'>"
             "<input name='DELETEALL' value='1'></form><script>document.forms[0].submit()</script></body></html>")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Counter)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        def work(browser):
            wait = WebDriverWait(browser, WAIT_SECONDS)
            visit(base, user, password, browser, wait)
            browser.get(base + "/?action=logout")
            challenge(base, browser, wait, link, glyphs)

        return run_browser(profile, chromium, driver, driver_log, work)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
