#!/usr/bin/python3
# A visit to the web interface in headless chromium, driven by selenium:
# the login form, a login, the page after it, a search kept by the session,
# the settings page (its tabs switched, an address added through its import
# window, its date scripts), the logout, and the old session refused. Prints
# one line per step passed (after the seconds since the start, for the
# reader); on a fault prints "FAILED: ..." and ends with exit code 1.
#
# Arguments: the base URL, user name, password, a private folder for the
# browser's profile, the chromium program, the chromedriver program and the
# driver's log file. Every wait is bounded; the caller bounds the whole run.
import os
import subprocess
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as shown
from selenium.webdriver.support.ui import WebDriverWait

WAIT_SECONDS = 30
STARTED = time.monotonic()


class Fault(Exception):
    pass


def step(text):
    print("%5.1f s %s" % (time.monotonic() - STARTED, text), flush=True)


def check(condition, text):
    if not condition:
        raise Fault(text)


def replaced(element):
    """A wait condition: the element left the document (the page was
    replaced). chromedriver answers a node of a page being replaced at times
    with "does not belong to the document" rather than a stale element; both
    mean it is gone."""
    def gone(_):
        try:
            element.is_enabled()
            return False
        except WebDriverException as error:
            if "stale element" in str(error) or "does not belong to the document" in str(error):
                return True
            raise
    return gone


def shot(browser, name):
    """Keeps a picture of the page as name.png in the folder that
    QUARN_SCREENSHOTS names (none: no picture is kept)."""
    folder = os.environ.get("QUARN_SCREENSHOTS", "")
    if folder:
        os.makedirs(folder, exist_ok=True)
        browser.save_screenshot(os.path.join(folder, name + ".png"))


def console_errors(browser):
    """The errors the browser's console logged since the last call (each
    read once): a script's error, a style sheet refused, a file answered
    with an error status."""
    return [entry["message"] for entry in browser.get_log("browser") if entry.get("level") == "SEVERE"]


def page_clean(browser, what):
    """Fails when the console logged an error since the last call, a file
    the page loaded answered with an error status (401, 404, ...), or the
    page holds a token of its template that nothing wrote (an "Unknown
    token" comment)."""
    check("Unknown token" not in browser.page_source,
          what + ": a token of the page's template was not written: " +
          browser.page_source[max(0, browser.page_source.find("Unknown token") - 200):][:400])
    failed = browser.execute_script("""
        return performance.getEntriesByType("resource")
            .filter(function (entry) { return entry.responseStatus >= 400; })
            .map(function (entry) { return entry.name + " " + entry.responseStatus; });""")
    check(not failed, what + ": files answered with an error: " + repr(failed))
    errors = console_errors(browser)
    check(not errors, what + ": the console logged " + repr(errors))


class Browser:
    """Headless chromium (the browser's headless program: no window of its
    own to draw, a fraction of the full browser's work a page) started with
    its debugging port and driven through chromedriver attached to it.
    With downloads, a folder: downloads go there unasked. The browser's
    console and, with network_log, its network events are kept for
    driver.get_log ("browser", "performance")."""

    def __init__(self, profile, chromium, driver_program, driver_log, extra_arguments=(), downloads=None,
                 network_log=False):
        os.makedirs(profile, exist_ok=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        if os.path.exists(port_file):
            os.remove(port_file)
        arguments = [chromium] + list(extra_arguments) + [
            "--headless", "--window-size=1280,900", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check", "--disable-extensions",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server",
            "--password-store=basic", "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
            "about:blank"]
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.driver = None
        try:
            # The browser writes its port into the profile once it listens.
            until = time.monotonic() + WAIT_SECONDS
            port = ""
            while not port:
                if self.process.poll() is not None:
                    raise WebDriverException("chromium ended with status %d" % self.process.returncode)
                if time.monotonic() > until:
                    raise WebDriverException("chromium wrote no debugging port in %d s" % WAIT_SECONDS)
                if os.path.exists(port_file):
                    with open(port_file) as text:
                        port = text.read().split("\n")[0].strip()
                if not port:
                    time.sleep(0.05)
            options = webdriver.ChromeOptions()
            options.debugger_address = "127.0.0.1:" + port
            options.set_capability("goog:loggingPrefs",
                                   dict({"browser": "ALL"}, **({"performance": "ALL"} if network_log else {})))
            self.driver = webdriver.Chrome(service=Service(executable_path=driver_program, log_path=driver_log),
                                           options=options)
            if downloads:
                self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                            {"behavior": "allow", "downloadPath": downloads})
            self.driver.set_page_load_timeout(WAIT_SECONDS)
            self.driver.set_script_timeout(WAIT_SECONDS)
        except BaseException:
            self.quit()
            raise

    def quit(self):
        """Ends chromedriver, then the browser (which chromedriver, attached
        to it, leaves running)."""
        try:
            if self.driver:
                self.driver.quit()
        finally:
            self.process.terminate()
            try:
                self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def login_form_shown(browser, wait, what):
    wait.until(shown.presence_of_element_located((By.NAME, "TWK_USER")))
    check(browser.find_elements(By.NAME, "TWK_PASS"), what + ": the login form has no password field")
    check(not browser.find_elements(By.CLASS_NAME, "archiveuser"), what + ": the archive shows beside the login form")


def archive_shown(browser, wait, user, what):
    wait.until(shown.presence_of_element_located((By.CLASS_NAME, "archiveuser")))
    text = browser.find_element(By.CLASS_NAME, "archiveuser").text
    check(text == "Archive of " + user, what + ": the page names " + repr(text))
    check(not browser.find_elements(By.NAME, "TWK_PASS"), what + ": the login form shows again")


def settings_tab_shown(browser, wait, label, marker, what):
    wait.until(shown.presence_of_element_located((By.CSS_SELECTOR, marker)))
    selected = [tab.text.strip() for tab in browser.find_elements(By.CSS_SELECTOR, "ul.settingstabs li.select")]
    check(selected == [label], what + ": the tabs selected are " + repr(selected))


def white_list(browser):
    return [option.text.strip() for option in browser.find_elements(By.CSS_SELECTOR,
                                                                    "select[name=userdatalistspamwlist] option")]


def click_settings_tab(browser, wait, label, marker, what):
    tab = browser.find_element(By.CSS_SELECTOR, "ul.settingstabs label a[title='" + label + "']")
    tab.click()
    wait.until(replaced(tab))
    settings_tab_shown(browser, wait, label, marker, what)


def settings_visit(base, browser, wait):
    browser.get(base + "/settings/")
    settings_tab_shown(browser, wait, "Spam white list", "button[name=openimport]", "the settings page")
    click_settings_tab(browser, wait, "Archive", "#archivesettings", "after the archive tab was clicked")
    browser.get(base + "/settings/")
    settings_tab_shown(browser, wait, "Archive", "#archivesettings", "the settings page again")
    click_settings_tab(browser, wait, "Spam white list", "button[name=openimport]", "back on the first tab")
    step("settings tabs switch")

    main = browser.current_window_handle
    check(white_list(browser) == [], "the white list is not empty at first: " + repr(white_list(browser)))
    opener = browser.find_element(By.NAME, "openimport")
    opener.click()
    wait.until(lambda b: len(b.window_handles) == 2)
    browser.switch_to.window([handle for handle in browser.window_handles if handle != main][0])
    wait.until(shown.presence_of_element_located((By.NAME, "addr2")))
    browser.find_element(By.NAME, "addr1").send_keys("not an address")
    browser.find_element(By.NAME, "addr2").send_keys("Friend@Example.test")
    browser.find_element(By.NAME, "SUBMIT").click()
    # The window makes its opener send the settings form again and closes.
    wait.until(lambda b: len(b.window_handles) == 1)
    browser.switch_to.window(main)
    wait.until(lambda b: white_list(b) == ["friend@example.test"])
    settings_tab_shown(browser, wait, "Spam white list", "button[name=openimport]", "after the import")
    step("import window resubmits its opener")

    # The date pickers' scripts, on a form of two pickers made for them.
    result = browser.execute_script("""
        var form = document.createElement("form");
        form.name = "frmdates";
        var picker = function (base, day, month, year) {
            [["Day", 31, day], ["Month", 12, month], ["Year", 2038, year]].forEach(function (part) {
                var select = document.createElement("select");
                select.name = base + part[0];
                for (var n = part[0] === "Year" ? 1970 : 1; n <= part[1]; ++n)
                    select.add(new Option(String(n), String(n)));
                select.value = String(part[2]);
                form.appendChild(select);
            });
        };
        picker("eventstart", 31, 1, 2012);
        picker("eventend", 2, 1, 2011);
        document.body.appendChild(form);
        form.eventstartMonth.value = "2";
        fnResetDays(form.eventstartDay, form.eventstartMonth.value, form.eventstartYear.value);
        var february = [form.eventstartDay.options.length, form.eventstartDay.value];
        fnResetEndDate("frmdates");
        return february.concat([form.eventendDay.value, form.eventendMonth.value, form.eventendYear.value]);
    """)
    check(result == [29, "29", "29", "2", "2012"],
          "the date scripts gave [days of February 2012, the day kept, the end's day, month, year] = " + repr(result))
    step("date scripts keep days and periods sound")


def visit(base, user, password, browser):
    wait = WebDriverWait(browser, WAIT_SECONDS)

    browser.get(base + "/")
    login_form_shown(browser, wait, "first visit")
    check(browser.get_cookie("secureid") is None, "a session cookie before any login")
    step("login form shown")

    browser.find_element(By.NAME, "TWK_USER").send_keys(user)
    password_field = browser.find_element(By.NAME, "TWK_PASS")
    password_field.send_keys(password)
    password_field.submit()
    archive_shown(browser, wait, user, "after login")
    step("logged in")

    cookie = browser.get_cookie("secureid")
    check(cookie is not None and cookie.get("value"), "no session cookie after login")
    check(cookie.get("httpOnly") is True, "the session cookie is not HttpOnly: " + repr(cookie))
    check(cookie.get("sameSite") == "Lax", "the session cookie is not SameSite=Lax: " + repr(cookie))
    check(cookie.get("path") == "/", "the session cookie's path is not /: " + repr(cookie))
    scripts_see = browser.execute_script("return document.cookie")
    check("secureid" not in scripts_see and cookie["value"] not in scripts_see,
          "the page's scripts see the session cookie: " + repr(scripts_see))
    session = cookie["value"]
    step("session cookie HttpOnly")

    # A plain request for the page again: the cookie alone carries the
    # session.
    browser.get(base + "/")
    archive_shown(browser, wait, user, "the page again")
    # A search through the page's form, then the page once more: the
    # session keeps what was asked.
    search = browser.find_element(By.NAME, "querytext")
    search.clear()
    search.send_keys("quarterly report")
    search.submit()
    wait.until(replaced(search))
    archive_shown(browser, wait, user, "after the search")
    browser.get(base + "/")
    archive_shown(browser, wait, user, "after the search, the page again")
    kept = browser.find_element(By.NAME, "querytext").get_attribute("value")
    check(kept == "quarterly report", "the session did not keep the search: " + repr(kept))
    step("browsed while logged in")

    settings_visit(base, browser, wait)

    browser.get(base + "/?action=logout")
    login_form_shown(browser, wait, "after logout")
    check(browser.get_cookie("secureid") is None, "the session cookie is left after logout")
    step("logged out")

    # The browser sends the old session's cookie once more: refused.
    browser.add_cookie({"name": "secureid", "value": session, "path": "/"})
    browser.get(base + "/")
    login_form_shown(browser, wait, "with the old session")
    step("old session refused")


def run_browser(profile, chromium, driver_program, driver_log, work, extra_arguments=(), downloads=None,
                network_log=False):
    """Starts the browser, runs work(driver) and ends the browser; 0, or 1
    after a "FAILED: ..." line (with the page shown) when the browser did not
    start or work failed."""
    try:
        started = Browser(profile, chromium, driver_program, driver_log, extra_arguments, downloads, network_log)
    except WebDriverException as error:
        print("FAILED: chromium did not start: " + str(error).strip(), flush=True)
        return 1
    browser = started.driver
    try:
        work(browser)
    except (Fault, WebDriverException) as error:
        page = ""
        try:
            page = browser.current_url + "\n" + browser.page_source
        except WebDriverException:
            pass
        print("FAILED: " + (str(error).strip() or type(error).__name__) + "\n" + page, flush=True)
        return 1
    finally:
        started.quit()
    return 0


def main():
    base, user, password, profile, chromium, driver_program, driver_log = sys.argv[1:8]
    return run_browser(profile, chromium, driver_program, driver_log,
                       lambda browser: visit(base, user, password, browser))


if __name__ == "__main__":
    sys.exit(main())
