"""The table of page steps of the browser suite, run in order by
browser_run.py: a page comes into the suite as a row of STEPS, with its checks
taken from the ones here or a new function beside them.

A check is a function of a browser_run.Page that returns None when the page
passes and a text saying what is wrong otherwise; its name is its line's name.
run_browser.sh lays what the pages show before the browser starts (the
administrator qmtest1, the data source named DSN_NAME counted, the audit
trail with TRAIL_MARKUP and the dated file of TRAIL_LINES, the system data
source BROWSE_DSN).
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
    # The logon that goes with the requests: the administrator's (True), none
    # (False), or a (user, password) of the step's own.
    credentials: object = True
    screenshot: bool = True
    link: str = ""       # a CSS selector of the link to click, where the first link to path is not it
    back: bool = False   # the link is on the page before the one shown: the browser's Back first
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


# ---- the audit page, its graph and data-source browsing ----------------

# The data source whose name a rule of the access list refused a step
# client: the trail's REFUSED_BY_DSN_RULE line holds it.
TRAIL_MARKUP = "<svg/onload=alert(2)>"
# The dated audit file (its date part): lines "(line_00000)" ..
# "(line_00399)" of 100 bytes each, then the refused line; the pages of
# 16384 bytes show lines 0-163, 164-327 and 328-399.
TRAIL_DATE = "_15_03_2024"
TRAIL_LINES = ((0, 163), (164, 327), (328, 399))
# The sizes of kiv_plot's charts by hours and by minutes.
HOURS_CHART = (648, 272)
MINUTES_CHART = (1512, 272)
# The SQLite system data source (tests/server/admin/people_source.sh's table
# people) and a logon for it: its driver admits anyone.
BROWSE_DSN = "qm_browse"
BROWSE_LOGON = ("anyone", "anything")
PEOPLE_SIXTY = "0123456789" * 6
PEOPLE_MARKUP = "<img src=x onerror=alert(3)>"  # the note of row 4


def named(name):
    """Names a check made by a function below (its line's name)."""
    def name_it(check):
        check.__name__ = name
        return check
    return name_it


def shows_text(*texts):
    @named("shows " + ", ".join(repr(t) for t in texts))
    def check(page):
        shown = page.script("return document.body.innerText;")
        missing = [t for t in texts if t not in shown]
        return None if not missing else "not shown: " + ", ".join(repr(t) for t in missing)
    return check


def markup_as_text(markup):
    """The markup shows as text, and the page holds no element that it makes
    (the same tag with the same attributes) and no event handler attribute
    at all."""
    @named(f"{markup!r} as text")
    def check(page):
        shown, made, handlers = page.script(
            "const markup = arguments[0];"
            "const made = Array.from(new DOMParser().parseFromString(markup, 'text/html').body"
            "    .querySelectorAll('*')).map(e => [e.tagName, e.getAttributeNames().sort().join(' ')]);"
            "const found = made.filter(([tag, names]) => Array.from(document.getElementsByTagName(tag))"
            "    .some(e => e.getAttributeNames().sort().join(' ') === names)).map(([tag]) => tag);"
            "const handlers = Array.from(document.querySelectorAll('*'))"
            "    .filter(e => e.getAttributeNames().some(n => n.startsWith('on'))).map(e => e.tagName);"
            "return [document.body.innerText.includes(markup), found, handlers];", markup)
        if made:
            return "elements made from it: " + ", ".join(made)
        if handlers:
            return "elements with event handlers: " + ", ".join(handlers)
        return None if shown else "not shown as text"
    return check


def trail_lines(first, last):
    """The numbered lines of the dated audit file that the page shows are
    first to last, each whole and none missing."""
    @named(f"lines {first}-{last}")
    def check(page):
        numbers = page.script(
            "return Array.from(document.body.innerText.matchAll(/CONNECT 192\\.0\\.2\\.\\d+\\(line_(\\d{5})\\)/g))"
            "    .map(m => parseInt(m[1], 10));")
        want = list(range(first, last + 1))
        if numbers == want:
            return None
        shown = f"{numbers[0]}-{numbers[-1]} ({len(numbers)} lines)" if numbers else "none"
        return f"lines {shown}, not {first}-{last}"
    return check


NAVIGATION = ("next", "previous", "start", "end")


def navigation(*alts):
    """The page's navigation links (their images' alt texts) are these."""
    @named("navigation " + (" ".join(alts) or "none"))
    def check(page):
        shown = set(page.script(
            "return Array.from(document.querySelectorAll('a > img')).map(i => i.alt);")) & set(NAVIGATION)
        return None if shown == set(alts) else f"links {sorted(shown)}, not {sorted(alts)}"
    return check


def table_row(*cells):
    """A row of a table whose cells show these texts, in order."""
    @named("row " + " | ".join(cells))
    def check(page):
        found = page.script(
            "const want = JSON.stringify(arguments[0]);"
            "return Array.from(document.querySelectorAll('tr')).some(tr =>"
            "    JSON.stringify(Array.from(tr.cells).map(c => c.innerText.trim())) === want);", list(cells))
        return None if found else "no such row"
    return check


def cells(*texts):
    """Each text is the whole text of a cell of the page."""
    @named("cells " + ", ".join(texts))
    def check(page):
        shown = set(page.script(
            "return Array.from(document.querySelectorAll('td')).map(c => c.innerText.trim());"))
        missing = [t for t in texts if t not in shown]
        return None if not missing else "no cell: " + ", ".join(missing)
    return check


def headers(count):
    @named(f"{count} headers")
    def check(page):
        shown = page.script("return document.querySelectorAll('th').length;")
        return None if shown == count else f"{shown} headers"
    return check


def people_rows(first, last):
    """The rows of people that the page shows (by their id) are first to last."""
    @named(f"people {first}-{last}")
    def check(page):
        ids = page.script(
            "return Array.from(document.querySelectorAll('tr')).map(tr => Array.from(tr.cells))"
            "    .filter(c => c.length === 3 && /^\\d+$/.test(c[0].innerText.trim()))"
            "    .map(c => parseInt(c[0].innerText, 10));")
        want = list(range(first, last + 1))
        return None if ids == want else f"rows {ids}, not {want}"
    return check


def image_of(width, height):
    """The document is an image that arrived and decoded at this size (a
    graph: kiv_plot's chart)."""
    @named(f"image {width}x{height}")
    def check(page):
        kind, size = page.script(
            "const i = document.images[0];"
            "return [document.contentType, i && i.complete ? [i.naturalWidth, i.naturalHeight] : null];")
        if kind != "image/png":
            return f"a document of {kind}, not image/png"
        return None if size == [width, height] else f"image {size}, not {width}x{height}"
    return check


# The settings file the editors' steps write.
SETTINGS_FILE = "/usr/local/quillmar/kiv/server/qmkivserver.ini"
# The setting the settings steps change through the form, and its new value.
CHANGED_SETTING = ("MaxClientConnect", "7")


def change_setting(driver):
    """Types the new value into the settings form's field and sends the form
    with its image button (the form carries the change token)."""
    from selenium.webdriver.common.by import By
    name, value = CHANGED_SETTING
    field = driver.find_element(By.CSS_SELECTOR, f"input[name='{name}']")
    field.clear()
    field.send_keys(value)
    field.find_element(By.XPATH, "./ancestor::form//input[@type='image']").click()


def setting_in_file(page):
    name, value = CHANGED_SETTING
    with open(SETTINGS_FILE) as f:
        lines = f.read().splitlines()
    return None if f"{name} = {value}" in lines else f"the settings file holds no line '{name} = {value}'"


# The AllowList entry the access steps add and remove.
ALLOW_ENTRY = "10.9.8.7"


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


# What every administration page must do.
PAGE = (no_dialog, answered_200, no_console_error, quirks_styles_in_force, images_loaded)


# ---- the steps, in the order a person clicks -------------------------------

STEPS = (
    # Logon: without the administrator's credentials a page is refused (and
    # headless Chromium, which has no logon prompt, shows nothing: no
    # screenshot); the rows after send them.
    Step("refused", "/internal.html", (refused_401,), typed=True, credentials=False, screenshot=False),
    Step("internal", "/internal.html", (no_dialog, answered_200, no_console_error), typed=True),
    Step("index", "/index.html", PAGE + (dsn_name_as_text,), typed=True),
    Step("hosts", "hosts.html", PAGE + (client_host_listed,)),
    Step("configuration", "configuration.html", PAGE),
    # The settings editor: the form from the view's Change link, one value
    # changed and saved, the view showing it.
    Step("settings_form", "config_change_f.html", PAGE + (shows_text("MaxClientConnect"),),
         link='a[href="config_change_f.html"]'),
    Step("settings_saved", "config_change_s.cgi", PAGE + (shows_text("Configurable Parameters changed OK"),
                                                          setting_in_file), action=change_setting),
    Step("settings_shown", "configuration.html", PAGE + (table_row(*CHANGED_SETTING),)),
    Step("information", "information.html", PAGE),
    # The access lists: an AllowList entry added through the page's form,
    # listed as a link, removed by clicking it.
    Step("access", "access_control.html", PAGE + (allow_list_empty,)),
    Step("allow_added", "access_change_s.cgi", PAGE + (update_successful,), action=add_allow_entry),
    Step("access_listed", "access_control.html", PAGE + (allow_entry_listed,)),
    Step("allow_removed", "access_remove_s.cgi", PAGE + (update_successful,)),
    Step("access_emptied", "access_control.html", PAGE + (allow_list_empty,)),

    # The audit page from index.html's "Audit file": the listener's own
    # trail with its refused markup, both graphs of its links (the graph
    # needs no logon, but the Back to the audit page does), then the dated
    # file from the list, paged by its navigation links.
    Step("audit_index", "/index.html", (answered_200,), typed=True, screenshot=False),
    Step("audit", "audit.html",
         PAGE + (shows_text(" CONNECT 127.0.0.1(", f" REFUSED_BY_DSN_RULE {TRAIL_MARKUP}(127.0.0.1)",
                            "qmkiv_access" + TRAIL_DATE),
                 markup_as_text(TRAIL_MARKUP), navigation()),
         link='a.sidelink[href^="audit.html"]'),
    Step("audit_graph_hours", "graph.png", (no_dialog, answered_200, no_console_error, image_of(*HOURS_CHART)),
         link='a[href="graph.png?audit=qmkiv_access.log&unit=hours"]'),
    Step("audit_graph_minutes", "graph.png", (no_dialog, answered_200, no_console_error, image_of(*MINUTES_CHART)),
         link='a[href="graph.png?audit=qmkiv_access.log&unit=minutes"]', back=True),
    Step("audit_dated", "audit.html", PAGE + (trail_lines(*TRAIL_LINES[0]), navigation("next", "end")),
         link=f'a[href="audit.html?page=0&date={TRAIL_DATE}"]', back=True),
    Step("audit_dated_next", "audit.html", PAGE + (trail_lines(*TRAIL_LINES[1]), navigation(*NAVIGATION)),
         link='a:has(> img[alt="next"])'),
    Step("audit_dated_last", "audit.html",
         PAGE + (trail_lines(*TRAIL_LINES[2]), navigation("previous", "start"), markup_as_text(TRAIL_MARKUP)),
         link='a:has(> img[alt="next"])'),
    Step("audit_dated_previous", "audit.html", PAGE + (trail_lines(*TRAIL_LINES[1]),),
         link='a:has(> img[alt="previous"])'),
    Step("audit_dated_start", "audit.html", PAGE + (trail_lines(*TRAIL_LINES[0]),),
         link='a:has(> img[alt="start"])'),
    # Data-source browsing (AllowDSNBrowse and AllowDBBrowse on): the system
    # data sources, the SQLite source's logon asked (no prompt in headless
    # Chromium: nothing to see) and then passed, its tables, the columns and
    # rows of people, the next ten rows twice (the last page, of fewer than
    # ten rows, has no links).
    Step("data_sources", "data_sources.html", PAGE + (table_row(BROWSE_DSN, "SQLite3"),)),
    Step("dsn_logon_asked", "dsn.html", (refused_401,), link=f'a[href="/dsn.html?dsn={BROWSE_DSN}"]',
         credentials=False, screenshot=False),
    Step("dsn_tables", "dsn.html", PAGE + (shows_text(f"DSN={BROWSE_DSN}"), table_row("", "", "people", "TABLE", "")),
         link=f'a[href="/dsn.html?dsn={BROWSE_DSN}"]', back=True, credentials=BROWSE_LOGON),
    Step("dsn_columns", "dsn.html", PAGE + (shows_text("(View rows from this table)"), headers(18), cells("id", "name", "note")),
         link=f'a[href="/dsn.html?dsn={BROWSE_DSN}&table=people"]', credentials=BROWSE_LOGON),
    Step("dsn_rows", "dsn.html",
         PAGE + (people_rows(1, 10), table_row("1", "person 1", PEOPLE_SIXTY[:49]), table_row("2", "<b>", "note 2"),
                 table_row("3", "person 3", "NULL"), table_row("4", "person 4", PEOPLE_MARKUP),
                 markup_as_text("<b>"), markup_as_text(PEOPLE_MARKUP), navigation("next")),
         link='a[href$="&table=people&display=1"]', credentials=BROWSE_LOGON),
    Step("dsn_rows_11", "dsn.html", PAGE + (people_rows(11, 20), navigation("next", "previous")),
         link='a:has(> img[alt="next"])', credentials=BROWSE_LOGON),
    Step("dsn_rows_21", "dsn.html", PAGE + (people_rows(21, 25), navigation()),
         link='a:has(> img[alt="next"])', credentials=BROWSE_LOGON),
)
