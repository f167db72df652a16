#!/usr/bin/python3
# Hostile values rendered in headless chromium (one browser for every
# visit): each visit loads a page, by GET or by a POST of a form, waits
# until the page and its images are done and its own control handlers have
# run (an image that fails, a mouseover), then moves the mouse over every
# element. It prints one line per visit, "<name>: hits=<the
# hit() calls of payloads> injected=<elements with event handlers, scripts
# or javascript: addresses the page did not write itself>"; a fault prints
# "FAILED: ..." and ends with exit code 1.
#
# Arguments: the visits file (JSON: "user_agent", the session's "cookie"
# value, and "visits", each with "name", "path" and, for a POST, "form"),
# the base URL, a private folder
# for the browser's profile, the chromium program, the chromedriver program
# and the driver's log file. Every wait is bounded; the caller bounds the
# whole run.
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_session import WAIT_SECONDS, check, run_browser  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# What the page itself marks with data-control: its handlers, its one
# script; anything else that can run script was put there by a value.
INSPECT = """
const injected = [];
for (const element of document.querySelectorAll('*')) {
  if (element.hasAttribute('data-control')) continue;
  const tag = element.tagName.toLowerCase();
  if (tag === 'script' || tag === 'iframe' || tag === 'object' || tag === 'embed') injected.push(tag);
  for (const attribute of element.attributes) {
    const value = attribute.value.trim().toLowerCase();
    const name = attribute.name.toLowerCase();
    const address = ['href', 'src', 'action', 'formaction', 'xlink:href', 'data'].includes(name);
    if (name.startsWith('on') || (address && value.startsWith('javascript:')))
      injected.push(tag + '@' + attribute.name);
  }
}
for (const element of document.querySelectorAll('*'))
  element.dispatchEvent(new MouseEvent('mouseover', {bubbles: false}));
return {hits: window.hits.filter(n => n !== 'control' && n !== 'hover'),
        controls: window.hits.filter(n => n === 'control' || n === 'hover'),
        injected: injected};
"""

POST = """
const form = document.createElement('form');
form.method = 'post';
form.action = arguments[0];
form.enctype = 'application/x-www-form-urlencoded';
for (const [name, value] of Object.entries(arguments[1])) {
  const field = document.createElement('input');
  field.type = 'hidden';
  field.name = name;
  field.value = value;
  form.appendChild(field);
}
document.body.appendChild(form);
window.leaving = true;
form.submit();
"""


def page_done(browser):
    return browser.execute_script(
        "return !window.leaving && document.readyState === 'complete' && "
        "Array.isArray(window.hits) && window.hits.includes('control')")


def visit(browser, wait, base, entry):
    if "form" in entry:
        browser.execute_script(POST, base + entry["path"], entry["form"])
    else:
        browser.get(base + entry["path"])
    wait.until(page_done)
    found = browser.execute_script(INSPECT)
    check("hover" in found["controls"], entry["name"] + ": the page's own mouseover handler did not run")
    print("%s: hits=%s injected=%s" % (entry["name"], ",".join(found["hits"]), ",".join(found["injected"])),
          flush=True)


def visit_all(browser, base, plan):
    wait = WebDriverWait(browser, WAIT_SECONDS, poll_frequency=0.05)
    # A page of the server's first, so that the form of a POST has a
    # document to live in and the session's cookie a site.
    browser.get(base + "/")
    browser.add_cookie({"name": "secureid", "value": plan["cookie"], "path": "/"})
    for entry in plan["visits"]:
        visit(browser, wait, base, entry)


def main():
    visits_file, base, profile, chromium, driver_program, driver_log = sys.argv[1:7]
    with open(visits_file, encoding="utf-8") as source:
        plan = json.load(source)
    return run_browser(profile, chromium, driver_program, driver_log, lambda browser: visit_all(browser, base, plan),
                       ("--user-agent=" + plan["user_agent"],))


if __name__ == "__main__":
    sys.exit(main())
