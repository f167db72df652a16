#!/usr/bin/python3
# A visit to webmail in headless chromium, driven by selenium: the login,
# the folder tree with what another user shares by rights, paging, the date
# column sorted twice, a search of the folder and of the mailbox, a hostile
# HTML message that runs no script, an HTML message that shows its own
# picture and live links but no picture of elsewhere, previous and next
# from the view, a reply and a new message with an uploaded file sent, move, copy, delete
# and purge of chosen rows, a forward with one of two attachments ticked, a
# sender added to the address book and completed as a recipient is typed,
# and a draft saved, edited and sent; a message of non-Latin text written
# and sent; the first page with its folder list, the list a table of one
# row a message, an empty folder that says so, no Outlook connector link
# while it is not installed (its page says why), the help's topics and an
# unknown path answering 404. Each page leaves the console without an error
# and loads no file that answers an error; pictures of the pages are kept
# (browser_session.shot). Prints
# one line per step passed; on a fault prints "FAILED: ..." and ends with
# exit code 1.
#
# Arguments: the base URL, user name, password, a private folder for the
# browser's profile, the chromium program, the chromedriver program, the
# driver's log file and the file to upload. Every wait is bounded; the
# caller bounds the whole run.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_session import (WAIT_SECONDS, Fault, check, console_errors, page_clean, replaced,  # noqa: E402
                             run_browser, shot, step)
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support import expected_conditions as shown  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402


# A message's subject and text in German, a currency sign and Chinese, which
# must reach its recipient exactly as typed.
NON_LATIN_SUBJECT = "With a file: Grüße € 漢字"
NON_LATIN_TEXT = "See the file. Grüße € 漢字"


def text_of(element):
    """An element's text with its non-breaking spaces as blanks."""
    return element.text.replace("\u00a0", " ").strip()


class Visit:
    def __init__(self, browser, base):
        self.browser = browser
        self.base = base
        self.wait = WebDriverWait(browser, WAIT_SECONDS, poll_frequency=0.05)
        # While a page is replaced, chromedriver may answer a question about
        # the old page's elements with an error in place of "stale".
        self.settle = WebDriverWait(browser, WAIT_SECONDS, poll_frequency=0.05,
                                    ignored_exceptions=(WebDriverException,))

    def find(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css)

    def texts(self, css):
        return [text_of(element) for element in self.browser.find_elements(By.CSS_SELECTOR, css)]

    def loaded(self, old):
        """Waits until element old is gone and the new page is loaded whole."""
        self.settle.until(replaced(old))
        self.settle.until(lambda browser: browser.execute_script("return document.readyState") == "complete")
        self.wait.until(shown.presence_of_element_located((By.CLASS_NAME, "webmailuser")))

    def submit_by(self, element):
        """Clicks element and waits for the page the click sends for."""
        element.click()
        self.loaded(element)

    def folders(self):
        return self.texts("#cmpwmfl a.fldrtext")

    def open_folder(self, name):
        links = [a for a in self.browser.find_elements(By.CSS_SELECTOR, "#cmpwmfl a.fldrtext") if text_of(a) == name]
        check(links, "no folder " + repr(name) + " in " + repr(self.folders()))
        self.submit_by(links[0])

    def open_branch(self, name):
        self.submit_by(self.browser.find_element(
            By.XPATH, "//div[@id='cmpwmfl']//a[@title='Open folder'][following-sibling::a[1][normalize-space(.)='"
            + name + "']]"))

    def subjects(self):
        return self.texts("#cmpwmel tr.elr td.elsu a.elsulink")

    def row(self, subject):
        for row in self.browser.find_elements(By.CSS_SELECTOR, "#cmpwmel tr.elr"):
            if text_of(row.find_element(By.CSS_SELECTOR, "td.elsu a.elsulink")) == subject:
                return row
        raise Fault("no row " + repr(subject) + " in " + repr(self.subjects()))

    def open_row(self, subject):
        self.submit_by(self.row(subject).find_element(By.CSS_SELECTOR, "td.elsu a.elsulink"))

    def list_action(self, value, subjects=(), folder=None):
        """Ticks the rows of subjects and presses the list's button value."""
        for subject in subjects:
            self.row(subject).find_element(By.CSS_SELECTOR, "input.elcb").click()
        if folder is not None:
            Select(self.find("#cmpwmel select[name=dlfolders]")).select_by_visible_text(folder)
        self.submit_by(self.find("#cmpwmel button[name=prm][value=" + value + "]"))

    def shown_subject(self):
        """The Subject row's text (the rows before it vary: no Cc row without a Cc)."""
        self.find("#cmpwmev table.emailheader")
        for row in self.browser.find_elements(By.CSS_SELECTOR, "#cmpwmev table.emailheader tr"):
            cells = row.find_elements(By.TAG_NAME, "td")
            if len(cells) == 2 and text_of(cells[0]) == "Subject:":
                return text_of(cells[1])
        return None

    def view_action(self, text):
        links = [a for a in self.browser.find_elements(By.CSS_SELECTOR, "#cmpwmev p.emailactions a")
                 if text_of(a) == text]
        check(links, "the view has no " + repr(text))
        self.submit_by(links[0])

    def compose(self):
        self.submit_by(self.find("#cmpwmev p.emailnew a"))
        return self.find("form[name=frmwmev]")

    def send(self, form):
        self.submit_by(form.find_element(By.CSS_SELECTOR, "button[name=prm][value=send]"))
        check(not self.browser.find_elements(By.CSS_SELECTOR, "form[name=frmwmev]"),
              "the compose form stays open: " + repr(self.texts("p.composeerror")))

    def search(self, text, where):
        field = self.find("#cmpwmel input[name=search]")
        field.clear()
        field.send_keys(text)
        Select(self.find("#cmpwmel select[name=searchwhere]")).select_by_value(where)
        field.submit()
        self.loaded(field)


def login(visit, user, password):
    browser = visit.browser
    browser.get(visit.base + "/")
    visit.wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    browser.find_element(By.NAME, "TWK_USER").send_keys(user)
    password_field = browser.find_element(By.NAME, "TWK_PASS")
    password_field.send_keys(password)
    password_field.submit()
    visit.wait.until(shown.presence_of_element_located((By.CLASS_NAME, "webmailuser")))
    step("logged in")
    # The first page shows the folders to choose from, the default folder's
    # messages beside them.
    folders = visit.folders()
    check(folders[:1] == ["INBOX"] and "Work" in folders, "the first page's folders: " + repr(folders))
    check(len(visit.subjects()) == 20, "the first page's messages: " + repr(visit.subjects()))
    check(browser.execute_script("return document.characterSet") == "UTF-8",
          "the page is " + browser.execute_script("return document.characterSet"))
    shot(browser, "webmail-first-page")
    page_clean(browser, "the first page")
    step("the first page lists the folders")


def tree(visit):
    visit.open_branch("Other Users")
    visit.open_branch("cy")
    folders = visit.folders()
    check("Projects" in folders and "Private" not in folders,
          "cy's Projects alone should be shared with the user: " + repr(folders))
    step("folder tree shows what is shared by rights")


def list_shape(visit):
    """An empty folder says so; a folder's list is a table of one row a
    message under a heading cell for each of its cells."""
    visit.open_folder("Drafts")
    listed = text_of(visit.find("#cmpwmel"))
    check(visit.subjects() == [] and "This folder is empty." in listed and "1-20" not in listed,
          "the empty folder shows: " + repr(listed))
    shot(visit.browser, "webmail-empty-folder")
    page_clean(visit.browser, "an empty folder")
    visit.open_folder("INBOX")
    rows = visit.browser.find_elements(By.CSS_SELECTOR, "#cmpwmel table.emllst tbody tr.elr")
    headings = visit.browser.find_elements(By.CSS_SELECTOR, "#cmpwmel table.emllst thead th")
    check(len(rows) == 20 and all(len(row.find_elements(By.TAG_NAME, "td")) == len(headings) for row in rows),
          "the list: %d rows under %d headings" % (len(rows), len(headings)))
    cells = [text_of(cell) for cell in rows[0].find_elements(By.TAG_NAME, "td")]
    check("Find the needle" in cells and "Eve" in cells, "the first row's cells: " + repr(cells))
    shot(visit.browser, "webmail-list")
    page_clean(visit.browser, "the list")
    step("an empty folder says so and the list is a table of one row a message")


def paging_and_sorting(visit):
    visit.open_folder("INBOX")
    rows = visit.subjects()
    check(len(rows) == 20 and rows[0] == "Find the needle" and rows[-1] == "Note 06",
          "the first page, newest first: " + repr(rows))
    visit.submit_by(visit.browser.find_element(By.LINK_TEXT, "Next"))
    rows = visit.subjects()
    check(rows == ["Note 05", "Note 04", "Note 03", "Note 02", "Note 01"], "the second page: " + repr(rows))
    visit.submit_by(visit.browser.find_element(By.LINK_TEXT, "First"))
    visit.submit_by(visit.find("#cmpwmel a.emllstsortheading[title=Date]"))
    check(visit.subjects()[0] == "Note 01", "the date column once: " + repr(visit.subjects()[:3]))
    visit.submit_by(visit.find("#cmpwmel a.emllstsortheading[title=Date]"))
    check(visit.subjects()[0] == "Find the needle", "the date column twice: " + repr(visit.subjects()[:3]))
    step("pages and sorts")


def searching(visit):
    visit.search("SUBJECT needle", "")
    check(visit.subjects() == ["Find the needle"], "the folder's search: " + repr(visit.subjects()))
    visit.search("SUBJECT needle", "*")
    check(sorted(visit.subjects()) == ["Find the needle", "needle in work"],
          "the mailbox's search: " + repr(visit.subjects()))
    visit.search("", "")
    check(len(visit.subjects()) == 20, "after the search: " + repr(visit.subjects()))
    step("searches the folder and the mailbox")


def viewing(visit):
    """The newest message, the hostile one after it, back, and a reply."""
    browser = visit.browser
    visit.open_row("Find the needle")
    visit.view_action("Next")
    frame = visit.find("#cmpwmev iframe.emlbody")
    browser.switch_to.frame(frame)
    visit.wait.until(lambda b: "Hello" in b.find_element(By.TAG_NAME, "body").text)
    inner = browser.title
    text = browser.find_element(By.TAG_NAME, "body").text
    browser.switch_to.default_content()
    check(browser.title != "pwned" and inner != "pwned", "the message's script ran")
    # Its script's text, which never runs, is not shown either.
    check("pwned" not in text, "the message shows its script's text: " + repr(text))
    step("hostile HTML runs no script")
    visit.view_action("Previous")
    check(visit.shown_subject() == "Find the needle", "previous: " + repr(visit.shown_subject()))
    step("previous and next step through the list")

    shot(browser, "webmail-message")
    visit.view_action("Reply")
    form = visit.find("form[name=frmwmev]")
    to = form.find_element(By.NAME, "frmto").get_attribute("value")
    check("eve@remote.test" in to, "the reply's recipient: " + repr(to))
    form.find_element(By.NAME, "frmcont").send_keys("Thanks")
    visit.send(form)
    step("reply sent")


def pictures(visit):
    """An HTML message in its frame: its own picture ("cid:") shown from
    its part, asked with the session; its link live, opening apart; the
    picture of elsewhere held back with a line that says so; nothing on
    the console."""
    browser = visit.browser
    visit.open_folder("Pictures")
    visit.open_row("Logo and links")
    browser.switch_to.frame(visit.find("#cmpwmev iframe.emlbody"))
    try:
        visit.wait.until(lambda b: b.execute_script(
            "var i = document.querySelector('img[alt=logo]'); return i && i.complete"))
        width = browser.execute_script("return document.querySelector('img[alt=logo]').naturalWidth")
        check(width == 1, "the message's own picture is not shown (width %r)" % width)
        link = browser.find_element(By.LINK_TEXT, "read more")
        check(link.get_attribute("href") == "https://example.org/page?a=1&b=2",
              "the link: " + repr(link.get_attribute("href")))
        target = browser.execute_script("return document.querySelector('base') && document.querySelector('base').target")
        check(target == "_blank", "links open in: " + repr(target))
        text = browser.find_element(By.TAG_NAME, "body").text
        check("not shown" in text and "TWKSAFE" not in text, "the frame's text: " + repr(text))
    finally:
        browser.switch_to.default_content()
    shot(browser, "webmail-pictures")
    page_clean(browser, "a message with pictures")
    step("an HTML message shows its own picture and live links, and no picture of elsewhere")
    visit.open_folder("INBOX")


def sending(visit, upload):
    form = visit.compose()
    form.find_element(By.NAME, "frmto").send_keys("Ann Other <other@remote.test>")
    form.find_element(By.NAME, "frmbcc").send_keys("hidden@remote.test")
    form.find_element(By.NAME, "frmsubj").send_keys(NON_LATIN_SUBJECT)
    form.find_element(By.NAME, "frmcont").send_keys(NON_LATIN_TEXT)
    form.find_element(By.NAME, "frmattachfile").send_keys(upload)
    shot(visit.browser, "webmail-compose")
    page_clean(visit.browser, "the compose form")
    visit.send(form)
    step("sent with an uploaded file")


def outside_the_mailbox(visit):
    """No link to the Outlook connector that is not installed, whose page
    says why; the help's topics styled by the style sheet; an unknown path
    answers 404."""
    browser = visit.browser
    check(not browser.find_elements(By.CSS_SELECTOR, "a.connector"), "a link to the connector that is not installed")
    browser.get(visit.base + "/outlookconnector/")
    visit.wait.until(shown.presence_of_element_located((By.TAG_NAME, "h1")))
    said = text_of(browser.find_element(By.TAG_NAME, "body"))
    check("not installed" in said, "the connector's page says " + repr(said))
    console_errors(browser)  # its own answer is a 404
    step("no Outlook connector offered while it is not installed, and its page says why")

    browser.get(visit.base + "/help/")
    visit.wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "ul.helptopics a")))
    topics = visit.texts("ul.helptopics a")
    check("Reading and sending your mail in the browser" in topics, "the help's topics: " + repr(topics))
    check(browser.execute_script("return getComputedStyle(document.body).fontFamily") == "sans-serif",
          "the help page is not styled by the style sheet")
    shot(browser, "help-topics")
    page_clean(browser, "the help's topics")
    for topic in topics:
        link = browser.find_element(By.LINK_TEXT, topic)
        link.click()
        visit.settle.until(replaced(link))
        visit.wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "p.helpback a")))
        shown_text = text_of(browser.find_element(By.CSS_SELECTOR, "div.help"))
        check(browser.find_element(By.TAG_NAME, "h1").text == topic and "Topic not found" not in shown_text,
              "the topic " + repr(topic) + " shows " + repr(shown_text))
        check("IMAP" not in shown_text and "POP3" not in shown_text, "the topic " + repr(topic) + " names " + shown_text)
        if topic == topics[0]:
            shot(browser, "help-topic")
        page_clean(browser, "the help topic " + repr(topic))
        back = browser.find_element(By.CSS_SELECTOR, "p.helpback a")
        back.click()
        visit.settle.until(replaced(back))
        visit.wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, "ul.helptopics")))
    step("the help lists its topics, each shown styled")

    browser.get(visit.base + "/no/such/page")
    visit.wait.until(lambda b: b.execute_script("return document.readyState") == "complete")
    check(not browser.find_elements(By.CLASS_NAME, "webmailuser"), "an unknown path shows the webmail page")
    console_errors(browser)  # the 404 itself
    browser.get(visit.base + "/")
    visit.wait.until(shown.presence_of_element_located((By.CLASS_NAME, "webmailuser")))
    step("an unknown path is not found")


def filing(visit):
    """In INBOX: move, copy, delete, a sender into the address book, purge."""
    visit.list_action("move", ["Note 23"], "Work")
    visit.list_action("copy", ["Note 22"], "Work")
    visit.list_action("del", ["Note 21"])
    title = visit.row("Note 21").find_element(By.CSS_SELECTOR, "td.eli a").get_attribute("title")
    check(title == "Undelete email", "a deleted row offers " + repr(title))
    visit.list_action("abadd", ["Note 20"])
    visit.list_action("purge")
    rows = visit.subjects()
    check("Note 23" not in rows and "Note 21" not in rows and "Note 22" in rows, "INBOX after the purge: " + repr(rows))
    visit.open_folder("Work")
    rows = sorted(visit.subjects())
    check(rows == ["Note 22", "Note 23", "Report attached", "needle in work"], "Work: " + repr(rows))
    step("moves, copies, deletes and purges")


def forwarding(visit):
    """In Work: the message with two files forwarded with one of them."""
    visit.open_row("Report attached")
    visit.view_action("Forward")
    form = visit.find("form[name=frmwmev]")
    boxes = {text_of(item): item.find_element(By.CSS_SELECTOR, "input[name=frmsend]")
             for item in form.find_elements(By.CSS_SELECTOR, "div.atch")}
    check(len(boxes) == 2 and all(box.is_selected() for box in boxes.values()),
          "the forward offers " + repr(list(boxes)))
    [box for name, box in boxes.items() if "b.txt" in name][0].click()
    form.find_element(By.NAME, "frmto").send_keys("fwd@remote.test")
    visit.send(form)
    step("forwards the ticked attachments")


def drafting(visit):
    """A new message offers the address book, is saved, edited and sent."""
    form = visit.compose()
    book = form.find_element(By.CSS_SELECTOR, "div.addressbook").get_attribute("data-addresses")
    check('"zed@remote.test"' in book.split(","), "the address book offered: " + repr(book))
    step("adds a sender to the address book")
    to = form.find_element(By.NAME, "frmto")
    to.send_keys("ZED@re")
    visit.wait.until(lambda browser: visit.texts("div.wickList div.wickItem")[:1] == ["zed@remote.test"])
    to.send_keys(Keys.ENTER)
    check(to.get_attribute("value") == "zed@remote.test, ", "the completed address: " + repr(to.get_attribute("value")))
    to.clear()
    step("completes an address from the address book")
    to.send_keys("later@remote.test")
    form.find_element(By.NAME, "frmsubj").send_keys("Draft plan")
    form.find_element(By.NAME, "frmcont").send_keys("first")
    visit.submit_by(form.find_element(By.CSS_SELECTOR, "button[name=prm][value=save]"))
    check(visit.texts("p.composeerror") == [""], "saving: " + repr(visit.texts("p.composeerror")))
    visit.open_folder("Drafts")
    check(visit.subjects() == ["Draft plan"], "Drafts: " + repr(visit.subjects()))
    visit.open_row("Draft plan")
    form = visit.find("form[name=frmwmev]")
    content = form.find_element(By.NAME, "frmcont")
    check(content.get_attribute("value").strip() == "first", "the draft's text: " + repr(content.get_attribute("value")))
    content.clear()
    content.send_keys("first, then more")
    visit.send(form)
    check(visit.subjects() == [], "Drafts after the send: " + repr(visit.subjects()))
    step("saves a draft, edits it and sends it")


def work(browser, base, user, password, upload):
    visit = Visit(browser, base)
    login(visit, user, password)
    tree(visit)
    list_shape(visit)
    paging_and_sorting(visit)
    searching(visit)
    viewing(visit)
    pictures(visit)
    sending(visit, upload)
    filing(visit)
    forwarding(visit)
    drafting(visit)
    page_clean(browser, "the rest of the visit")
    outside_the_mailbox(visit)


def main():
    base, user, password, profile, chromium, driver_program, driver_log, upload = sys.argv[1:9]
    return run_browser(profile, chromium, driver_program, driver_log,
                       lambda browser: work(browser, base, user, password, upload))


if __name__ == "__main__":
    sys.exit(main())
