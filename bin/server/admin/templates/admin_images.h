// The images of the administration pages, drawn at build time by
// draw_images: one row per file of the templates directory, with the size it
// is drawn at (the templates' width and height attributes name the same).
#pragma once

enum class image_look {
    nav_button,       // side navigation, the label on a blue bar
    nav_selected,     // the same, highlighted: the current section
    button,           // an action button with its label
    add_small,        // a small "+" button
    tick,
    cross,
    help,             // "?" in a circle
    help_section,     // the same in the section headers' colour
    note,             // "i" on a note
    alert,            // a flashing warning triangle (animated)
    running,          // a green light and the label
    paused,           // an amber light and the label
    splitter,         // a thin rule between sections
    side_band,        // the side navigation's background, repeated down
    band,             // the header band's background, repeated across
    band_title,       // the header band with the label as title
    maker_link,       // the label on the header band
    graph_hours,      // a small bar chart marked with the label
    graph_minutes,
    hidden,           // a crossed-out eye: a hidden value
};

struct admin_image {
    const char *name;
    int width;
    int height;
    image_look look;
    const char *label;
};

inline constexpr admin_image admin_images[] = {
    {"btn_pause.gif", 80, 22, image_look::button, "Pause"},
    {"btn_continue.gif", 80, 22, image_look::button, "Continue"},
    {"btn_add.gif", 80, 22, image_look::button, "Add"},
    {"btn_add_sm.gif", 16, 16, image_look::add_small, ""},
    {"btn_change.gif", 80, 22, image_look::button, "Change"},
    {"btn_configuration.gif", 120, 24, image_look::nav_button, "Configuration"},
    {"btn_configuration_sel.gif", 120, 24, image_look::nav_selected, "Configuration"},
    {"btn_datasources.gif", 120, 24, image_look::nav_button, "Data Sources"},
    {"btn_datasources_sel.gif", 120, 24, image_look::nav_selected, "Data Sources"},
    {"btn_end.gif", 80, 22, image_look::button, "End"},
    {"btn_export.gif", 80, 22, image_look::button, "Export"},
    {"btn_information.gif", 120, 24, image_look::nav_button, "Information"},
    {"btn_information_sel.gif", 120, 24, image_look::nav_selected, "Information"},
    {"btn_next.gif", 80, 22, image_look::button, "Next"},
    {"btn_previous.gif", 80, 22, image_look::button, "Previous"},
    {"view_running.gif", 100, 22, image_look::running, "Running"},
    {"view_paused.gif", 100, 22, image_look::paused, "Paused"},
    {"btn_security.gif", 120, 24, image_look::nav_button, "Security"},
    {"btn_security_sel.gif", 120, 24, image_look::nav_selected, "Security"},
    {"btn_start.gif", 80, 22, image_look::button, "Start"},
    {"btn_statistics.gif", 120, 24, image_look::nav_button, "Statistics"},
    {"btn_statistics_sel.gif", 120, 24, image_look::nav_selected, "Statistics"},
    {"btn_submit.gif", 80, 22, image_look::button, "Submit"},
    {"hidden_eye.gif", 24, 14, image_look::hidden, ""},
    {"quillmar_link.gif", 120, 32, image_look::maker_link, "Quillmar"},
    {"side_nav.gif", 144, 4, image_look::side_band, ""},
    {"tl_background.gif", 4, 48, image_look::band, ""},
    {"tl_header.gif", 320, 48, image_look::band_title, "KIV Server Administration"},
    {"tick_sm.gif", 12, 12, image_look::tick, ""},
    {"cross_sm.gif", 12, 12, image_look::cross, ""},
    {"help.gif", 16, 16, image_look::help, ""},
    {"help2.gif", 16, 16, image_look::help_section, ""},
    {"ani_alert.gif", 16, 16, image_look::alert, ""},
    {"note.gif", 16, 16, image_look::note, ""},
    {"splitter.gif", 120, 8, image_look::splitter, ""},
    {"graph_cm.gif", 24, 16, image_look::graph_minutes, "m"},
    {"graph_ch.gif", 24, 16, image_look::graph_hours, "h"},
};

// The icon: a 16 x 16 PNG image in an ICO file.
inline constexpr char admin_icon_name[] = "favicon.ico";
inline constexpr int admin_icon_size = 16;
