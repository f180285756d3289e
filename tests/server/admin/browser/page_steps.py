"""The table of page steps of the browser suite, run in order by
browser_run.py: a page comes into the suite as a row of STEPS, with its checks
taken from the ones here or a new function beside them.

A check is a function of a browser_run.Page that returns None when the page
passes and a text saying what is wrong otherwise; its name is its line's name.
run_browser.sh lays what the pages show before the browser starts (the
administrator qmtest1, the data source named DSN_NAME counted).
"""

from dataclasses import dataclass

# The data source the step client asked for before the browser started: the
# statistics page shows its name, which must stay text.
DSN_NAME = "<script>alert(1)</script>"
# Where the step client came from.
CLIENT_ADDRESS = "127.0.0.1"


@dataclass(frozen=True)
class Step:
    name: str            # the line's name and the screenshot's (NAME.png)
    path: str            # the page's path
    checks: tuple = ()
    typed: bool = False  # typed as a URL, else reached by the link to it on the page before
    credentials: bool = True  # the administrator's logon goes with the requests
    screenshot: bool = True
    # The page handlers (bin/server/admin) it needs: while one of them is
    # still a stub of uri_pending.cpp the step is pending, not run.
    needs: tuple = ()
    # A function of the driver that leaves the page shown for the step's
    # (a form filled and sent), instead of the link to it; None: the link.
    action: object = None


# ---- checks -------------------------------------------------------------


def answered_200(page):
    status = page.document_status()
    return None if status == 200 else f"the document answered {status}"


def refused_401(page):
    status = page.document_status()
    return None if status == 401 else f"the document answered {status}, not 401"


def no_console_error(page):
    """Nothing the console logged as an error, but a missing favicon's (a
    browser asks for /favicon.ico on its own)."""
    errors = [e["message"] for e in page.console
              if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]
    return "; ".join(errors) or None


def no_dialog(page):
    return None if page.dialog is None else f"a dialog opened: '{page.dialog}'"


def quirks_styles_in_force(page):
    """styles.css goes out as text/html, which a browser applies only to a
    page in quirks mode (the templates carry no DOCTYPE): the page is in it,
    and the body's rule of styles.css holds (the user agent's own margin is
    8px and its font a serif)."""
    mode, margin, font = page.script(
        "const s = getComputedStyle(document.body);"
        "return [document.compatMode, s.marginTop, s.fontFamily];")
    if mode != "BackCompat":
        return f"compatMode {mode}: not quirks mode"
    if margin != "0px" or "DejaVu Sans" not in font:
        return f"body margin-top {margin}, font-family {font}: styles.css not in force"
    return None


def images_loaded(page):
    """Every image of the page arrived and decoded (the GIFs drawn at build
    time, served by their rows)."""
    broken = page.script(
        "return [...new Set(Array.from(document.images)"
        "    .filter(i => !i.complete || i.naturalWidth === 0).map(i => i.src))];")
    return None if not broken else "not loaded: " + ", ".join(broken)


def dsn_name_as_text(page):
    """The data source's name shows as text in a cell of the DSN table, and
    makes no element: no script anywhere in the page."""
    cells, scripts = page.script(
        "const name = arguments[0];"
        "const cells = Array.from(document.querySelectorAll('td'))"
        "    .filter(td => td.textContent.trim() === name && td.innerText.trim() === name).length;"
        "return [cells, document.getElementsByTagName('script').length];", DSN_NAME)
    if scripts:
        return f"{scripts} script elements in the page"
    return None if cells == 1 else f"{cells} cells show '{DSN_NAME}' as text, not 1"


def client_host_listed(page):
    """The step client's address is a row of the client hosts."""
    cells = page.script(
        "return Array.from(document.querySelectorAll('td'))"
        "    .filter(td => td.innerText.trim() === arguments[0]).length;", CLIENT_ADDRESS)
    return None if cells == 1 else f"{cells} cells show {CLIENT_ADDRESS}, not 1"


# The AllowList entry the access steps add and remove; the file they write.
ALLOW_ENTRY = "10.9.8.7"
SETTINGS_FILE = "/usr/local/quillmar/kiv/server/qmkivserver.ini"


def add_allow_entry(driver):
    """Types the entry into the allow list's add form and sends it with the
    form's image button (the form carries the change token)."""
    from selenium.webdriver.common.by import By
    field = driver.find_element(By.CSS_SELECTOR, "input[name='allow']")
    field.send_keys(ALLOW_ENTRY)
    field.find_element(By.XPATH, "./ancestor::form//input[@type='image']").click()


def update_successful(page):
    text = page.script("return document.body.innerText;")
    return None if "Access Update Successful" in text else "no 'Access Update Successful' on the page"


def allow_links(page):
    return page.script(
        "return Array.from(document.querySelectorAll('a[href]'))"
        "    .filter(a => a.getAttribute('href').startsWith('/access_remove_s.cgi?allow='))"
        "    .map(a => a.innerText.trim());")


def allow_entry_listed(page):
    """The entry is a removal link of the allow list, and the file holds it
    as the add writes it (after a blank)."""
    links = allow_links(page)
    if links != [ALLOW_ENTRY]:
        return f"the allow list's links are {links}"
    with open(SETTINGS_FILE) as f:
        lines = f.read().splitlines()
    return None if f"AllowList =  {ALLOW_ENTRY}" in lines else "the settings file does not hold the entry"


def allow_list_empty(page):
    links = allow_links(page)
    if links:
        return f"the allow list's links are {links}"
    with open(SETTINGS_FILE) as f:
        text = f.read()
    return None if ALLOW_ENTRY not in text else "the settings file still holds the entry"


# What every administration page must do, and what each needs besides its
# own handler: the static files (style sheet, images).
PAGE_NEEDS = ("uri_file",)
PAGE = (no_dialog, answered_200, no_console_error, quirks_styles_in_force, images_loaded)


# ---- the steps, in the order a person clicks -------------------------------

STEPS = (
    # Logon: without the administrator's credentials a page is refused (and
    # headless Chromium, which has no logon prompt, shows nothing: no
    # screenshot); the rows after send them.
    Step("refused", "/internal.html", (refused_401,), typed=True, credentials=False, screenshot=False),
    Step("internal", "/internal.html", (no_dialog, answered_200, no_console_error), typed=True),
    Step("index", "/index.html", PAGE + (dsn_name_as_text,), typed=True, needs=PAGE_NEEDS + ("uri_main",)),
    Step("hosts", "hosts.html", PAGE + (client_host_listed,), needs=PAGE_NEEDS + ("uri_hosts",)),
    Step("configuration", "configuration.html", PAGE, needs=PAGE_NEEDS + ("uri_configuration",)),
    Step("information", "information.html", PAGE, needs=PAGE_NEEDS + ("uri_information",)),
    # The access lists: an AllowList entry added through the page's form,
    # listed as a link, removed by clicking it.
    Step("access", "access_control.html", PAGE + (allow_list_empty,), needs=PAGE_NEEDS + ("uri_access_control",)),
    Step("allow_added", "access_change_s.cgi", PAGE + (update_successful,), action=add_allow_entry,
         needs=PAGE_NEEDS + ("uri_access_change_s",)),
    Step("access_listed", "access_control.html", PAGE + (allow_entry_listed,),
         needs=PAGE_NEEDS + ("uri_access_control",)),
    Step("allow_removed", "access_remove_s.cgi", PAGE + (update_successful,),
         needs=PAGE_NEEDS + ("uri_access_remove_s",)),
    Step("access_emptied", "access_control.html", PAGE + (allow_list_empty,),
         needs=PAGE_NEEDS + ("uri_access_control",)),
)
