"""Headless Chromium through the administration pages, as a person clicks
through them: the machinery that runs the table of page steps in
page_steps.py against a serving HTTP process (run_browser.sh starts it in
the sandbox and seeds what the pages show).

Each step reaches its page (by a link of the page before it, or of the page
before that after the browser's Back, or typed for the first page and pages
no link leads to), reads what the browser did (the
document's status, the console), runs the step's checks, and saves a
screenshot STEP.png. One line per check: "ok   step: check" or
"FAIL step: check: why". The whole run is bounded (--bound seconds), and so
is every page load; the browser and its driver are ended whatever happens.

usage: browser_run.py --url URL --shots DIR [--user U --password P] [--bound S]
Exit: 0 every step ran and passed, 1 a check failed, 2 the harness failed,
77 no Selenium, Chromium or chromedriver (the reason printed).
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import urllib.parse

from png_colours import png_colours

try:
    from selenium import webdriver
    from selenium.common.exceptions import (NoAlertPresentException, StaleElementReferenceException,
                                            UnexpectedAlertPresentException, WebDriverException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    webdriver = None
    selenium_missing = e

PAGE_LOAD_SECONDS = 30
SCRIPT_SECONDS = 10
WINDOW = (1280, 1000)
# A screenshot of a page holds text, borders and images: antialiased text
# alone gives dozens of colours, a blank or one-colour page a handful.
READABLE_COLOURS = 16
# An image document (a graph) is shown alone on Chromium's backdrop: a chart
# of a few flat colours is no blank page, one colour on the backdrop is.
IMAGE_COLOURS = 2

CHROMIUM_BINARIES = ("/usr/lib/chromium/chromium", "/usr/bin/chromium")
CHROMEDRIVER_BINARIES = ("/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver")


class Watchdog(Exception):
    """The run's bound passed."""


def first_present(paths, name):
    for path in paths:
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


def gone(element):
    """True once the element's document has been replaced. Asked about an
    element of a document just torn down, chromedriver answers either
    "stale element" or, while the new one is coming, "Node with given id
    does not belong to the document": both mean gone."""
    try:
        element.is_enabled()
    except StaleElementReferenceException:
        return True
    except WebDriverException as e:
        if "does not belong to the document" in str(e):
            return True
        raise
    return False


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


class Page:
    """What a step's checks read: the driver, the step, what the browser
    logged while the page loaded, and the run's settings."""

    def __init__(self, run, step, dialog, console, statuses):
        self.run = run
        self.driver = run.driver
        self.step = step
        self.dialog = dialog      # the text of a dialog the page opened, or None
        self.console = console    # browser log entries since the last page
        self.statuses = statuses  # url -> HTTP status of the documents loaded

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def document_status(self):
        url = self.driver.current_url
        return self.statuses.get(url)


class Run:
    def __init__(self, args):
        self.args = args
        self.driver = None
        self.profile = None
        self.failed = 0
        self.checked = 0

    def start(self):
        chromium = first_present(CHROMIUM_BINARIES, "chromium")
        driver_binary = first_present(CHROMEDRIVER_BINARIES, "chromedriver")
        if chromium is None:
            skip("no chromium (Debian package chromium)")
        if driver_binary is None:
            skip("no chromedriver (Debian package chromium-driver)")
        self.profile = tempfile.mkdtemp(prefix="qm-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in (
            "--headless=new",
            "--no-sandbox",  # root in the test sandbox: Chromium's own needs a user
            f"--user-data-dir={self.profile}",
            f"--window-size={WINDOW[0]},{WINDOW[1]}",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-proxy-server",
            "--lang=en-US",
        ):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        # An alert stays open for the checks to find, instead of failing the
        # next command.
        options.set_capability("unhandledPromptBehavior", "ignore")
        service = Service(
            executable_path=driver_binary, log_path=os.path.join(self.args.shots, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(PAGE_LOAD_SECONDS)
        self.driver.set_script_timeout(SCRIPT_SECONDS)
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.credentials(True)

    # Basic credentials go with every request the page makes (or none), as a
    # browser sends them once the user logged on: the administrator's (True)
    # or a (user, password) of the step's own (a data source's logon).
    def credentials(self, send):
        headers = {}
        if send:
            user, password = (self.args.user, self.args.password) if send is True else send
            token = base64.b64encode(f"{user}:{password}".encode()).decode()
            headers["Authorization"] = f"Basic {token}"
        self.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": headers})

    def stop(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception as e:  # the process group is killed after us anyway
                print(f"note: quitting the driver: {e}")
            self.driver = None
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)

    def statuses(self):
        """The documents' HTTP statuses from the DevTools events logged since
        the last call."""
        found = {}
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.responseReceived":
                continue
            params = message["params"]
            if params.get("type") == "Document":
                found[params["response"]["url"]] = params["response"]["status"]
        return found

    def wait_loaded(self):
        WebDriverWait(self.driver, PAGE_LOAD_SECONDS).until(
            lambda d: d.execute_script("return document.readyState") == "complete")

    def reach(self, step):
        """Loads the step's page: typed, by the step's action on the page
        shown now (a form filled and sent), or by clicking the link to it
        there (or, with step.back, on the page before it): the one that
        step.link selects, else the first link to step.path."""
        if step.typed:
            self.driver.get(self.args.url + step.path)
            return
        if step.back:
            self.driver.back()
            self.wait_loaded()
        old = self.driver.find_element(By.TAG_NAME, "html")
        if step.action is not None:
            step.action(self.driver)
        else:
            if step.link:
                links = [a for a in self.driver.find_elements(By.CSS_SELECTOR, step.link) if a.is_displayed()]
            else:
                links = [a for a in self.driver.find_elements(By.CSS_SELECTOR, "a[href]")
                         if a.get_attribute("href").split("?")[0].endswith(step.path) and a.is_displayed()]
            if not links:
                raise LookupError(f"no link to {step.path} ({step.link or 'any'}) on {self.driver.current_url}")
            links[0].click()
        WebDriverWait(self.driver, PAGE_LOAD_SECONDS).until(lambda d: gone(old))
        self.wait_loaded()
        landed = urllib.parse.urlsplit(self.driver.current_url).path
        if not landed.endswith(step.path):
            raise LookupError(f"the link to {step.path} led to {self.driver.current_url}")

    def take_dialog(self):
        """The text of an open dialog, dismissed (every other command fails
        while one is open), or None."""
        try:
            alert = self.driver.switch_to.alert
        except NoAlertPresentException:
            return None
        text = alert.text
        alert.dismiss()
        return text

    def report(self, step, check, problem):
        self.checked += 1
        if problem:
            self.failed += 1
            print(f"FAIL {step}: {check}: {problem}")
        else:
            print(f"ok   {step}: {check}")

    def screenshot(self, step):
        """The whole page, beyond the window as well (DevTools' capture of the
        page's content size), in STEP.png; None when it shows more than a
        blank page."""
        size = self.driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png",
            "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": max(size["width"], WINDOW[0]),
                     "height": max(size["height"], 1), "scale": 1},
        })
        path = os.path.join(self.args.shots, f"{step.name}.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        image = self.driver.execute_script("return document.contentType.startsWith('image/');")
        blank = IMAGE_COLOURS if image else READABLE_COLOURS
        colours = png_colours(path, blank + 1)
        if colours <= blank:
            return f"{path} holds {colours} colours: a blank page"
        return None

    def run_step(self, step):
        self.credentials(step.credentials)
        try:
            self.reach(step)
        except UnexpectedAlertPresentException:
            pass  # the page opened a dialog: taken below, for no_dialog
        except Exception as e:
            self.report(step.name, "reached", f"{type(e).__name__}: {e}")
            return
        self.report(step.name, "reached", None)
        dialog = self.take_dialog()
        page = Page(self, step, dialog, self.driver.get_log("browser"), self.statuses())
        for check in step.checks:
            try:
                problem = check(page)
            except Watchdog:
                raise
            except Exception as e:
                problem = f"{type(e).__name__}: {e}"
            self.report(step.name, check.__name__, problem)
        if step.screenshot:
            self.report(step.name, "screenshot", self.screenshot(step))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--user", default="qmtest1")
    parser.add_argument("--password", default="secret1")
    parser.add_argument("--bound", type=int, default=180)
    args = parser.parse_args()
    if webdriver is None:
        skip(f"no Selenium for {sys.executable} ({selenium_missing}; Debian package python3-selenium)")
    from page_steps import STEPS

    os.makedirs(args.shots, exist_ok=True)
    for old in os.listdir(args.shots):
        if old.endswith(".png"):
            os.remove(os.path.join(args.shots, old))

    def bound_passed(signum, frame):
        raise Watchdog(f"the run took more than {args.bound} s")

    signal.signal(signal.SIGALRM, bound_passed)
    signal.signal(signal.SIGTERM, bound_passed)
    signal.alarm(args.bound)
    run = Run(args)
    started = time.monotonic()
    try:
        run.start()
        for step in STEPS:
            run.run_step(step)
    except Watchdog as e:
        print(f"FAIL watchdog: {e}")
        return 2
    except Exception as e:
        print(f"FAIL harness: {type(e).__name__}: {e}")
        return 2
    finally:
        signal.alarm(0)
        run.stop()
    print(f"{run.checked} checks, {run.failed} failed, "
          f"{time.monotonic() - started:.1f} s; screenshots in {args.shots}")
    return 1 if run.failed else 0


if __name__ == "__main__":
    sys.exit(main())
