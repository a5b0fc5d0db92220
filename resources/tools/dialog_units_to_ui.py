#!/usr/bin/env python3
"""Writes the dialog templates (resources/*.ui) from their dialog-unit layout.

The layouts were drawn in dialog units of an 8-point font: one unit is 1.5
pixels across and 1.625 pixels down at 96 dpi. Every control keeps its numeric
id in the dynamic property "controlId" (-1 for controls without one) and its
original rectangle in "dialogUnits", so tests and tools can find and check it.
Group boxes are written first so that they stack below the controls they
frame; the tab order is the order of each table.

Run from the repository folder:  python3 resources/tools/dialog_units_to_ui.py
"""
import math
import os
from xml.sax.saxutils import escape

X_SCALE = 1.5
Y_SCALE = 1.625


def nearest(value):
    # Halves round up, as everywhere else (Python's round() goes to even).
    return math.floor(value + 0.5)


def px(x, y, w, h):
    left, top = nearest(x * X_SCALE), nearest(y * Y_SCALE)
    right, bottom = nearest((x + w) * X_SCALE), nearest((y + h) * Y_SCALE)
    return left, top, right - left, bottom - top


# (id, Qt class, object name, text, (x, y, w, h), extra properties)
MAIN = [
    (3016, "QPushButton", "musicBrowseButton", "Browse", (349, 125, 35, 14), {}),
    (3003, "QPushButton", "photosBrowseButton", "Browse", (349, 146, 35, 14), {}),
    (3000, "QPushButton", "goButton", "GO", (340, 218, 48, 25), {"default": True}),
    (3002, "QProgressBar", "progressBar", None, (13, 264, 322, 7), {"textVisible": False}),
    (3005, "QLineEdit", "photosFolderEdit", "", (103, 147, 242, 12), {"readOnly": True}),
    (1015, "QLabel", "photosFolderLabel", "Photos Folder:", (34, 148, 64, 8), {"right": True}),
    (1016, "QLabel", "selectedPhotosLabel", "Selected Photos", (13, 4, 66, 12), {}),
    (3007, "QTreeWidget", "photoListView", None, (14, 17, 375, 75), {}),
    (3008, "QPushButton", "removeButton", "Remove", (58, 96, 50, 14), {}),
    (3009, "QPushButton", "removeAllButton", "RemoveAll", (114, 96, 50, 14), {}),
    (1014, "QLabel", "musicLabel", "Background Music:", (33, 128, 65, 8), {"right": True}),
    (3010, "QLineEdit", "musicEdit", "", (103, 126, 242, 13), {"readOnly": True}),
    (1001, "QGroupBox", "inputGroup", "Input", (14, 113, 375, 54), {}),
    (4921, "QLabel", "outputPathLabel", "Output Path:", (39, 190, 46, 8), {"right": True}),
    (3011, "QLineEdit", "outputEdit", "", (90, 187, 255, 13), {}),
    (3017, "QPushButton", "outputBrowseButton", "Browse", (349, 187, 35, 14), {}),
    (1002, "QPushButton", "upButton", "Up", (220, 96, 50, 14), {}),
    (1003, "QPushButton", "downButton", "Down", (278, 96, 50, 14), {}),
    (1052, "QPushButton", "helpButton", "?", (348, 2, 19, 14), {}),
    (1053, "QPushButton", "aboutButton", "!", (370, 2, 19, 14), {}),
    (1054, "QLabel", "photoCountLabel", "", (90, 4, 72, 12), {}),
    (1055, "QLabel", "statusLabel", "", (14, 250, 320, 8), {}),
    (-1, "QGroupBox", "outputGroup", "Output", (14, 171, 375, 42), {}),
    (1008, "QPushButton", "settingButton", "Setting", (222, 226, 50, 14), {}),
    (2, "QPushButton", "exitButton", "Exit", (351, 269, 31, 14), {}),
    (1056, "QLabel", "hintLabel",
     'Please select your favorite music and pictures, and then click the "GO"  to create your movie!',
     (14, 278, 320, 8), {}),
]

SETTINGS = [
    (1, "QPushButton", "okButton", "OK", (101, 154, 50, 14), {"default": True}),
    (2, "QPushButton", "cancelButton", "Cancel", (173, 154, 50, 14), {}),
    (-1, "QLabel", "durationLabel", "Photo Duration", (11, 13, 71, 8), {"right": True}),
    (1011, "QComboBox", "durationList", None, (86, 12, 85, 14), {"dropHeight": 48}),
    (-1, "QLabel", "durationUnitLabel", "seconds/picture", (173, 13, 52, 8), {}),
    (-1, "QGroupBox", "videoGroup", "Video ", (7, 0, 238, 50), {}),
    (-1, "QLabel", "sizeLabel", "Video Size:", (23, 33, 59, 8), {"right": True}),
    (1010, "QComboBox", "sizeList", None, (86, 31, 85, 14), {"dropHeight": 116}),
    (1014, "QCheckBox", "playWholeMusicCheck", "Play whole music", (121, 133, 75, 10), {}),
    (1015, "QCheckBox", "highQualityCheck", "High-quality Movie", (11, 133, 75, 10), {}),
    (-1, "QGroupBox", "stretchGroup", "Picture Stretch Mode", (7, 54, 238, 33), {}),
    (1056, "QRadioButton", "stretchRadio", "Stretch", (10, 69, 69, 10), {"group": "fitModeGroup"}),
    (1057, "QRadioButton", "preserveAspectRadio", "Preserve aspect", (121, 69, 80, 10), {"group": "fitModeGroup"}),
    (-1, "QGroupBox", "effectGroup", "Effect", (7, 92, 238, 32), {}),
    (1058, "QRadioButton", "noneRadio", "None", (195, 106, 33, 10), {"group": "motionEffectGroup"}),
    (1059, "QRadioButton", "moveLeftRadio", "Move Left", (68, 106, 48, 10), {"group": "motionEffectGroup"}),
    (1060, "QRadioButton", "doubleDirectionRadio", "Double Direction", (121, 106, 69, 10), {"group": "motionEffectGroup"}),
    (1061, "QRadioButton", "moveRightRadio", "Move Right", (10, 106, 53, 10), {"group": "motionEffectGroup"}),
    (-1, "QLabel", "pixelLabel", "pixel", (173, 33, 15, 8), {}),
]

ABOUT = [
    (-1, "QLabel", "iconLabel", None, (11, 17, 21, 20), {"icon": True}),
    (-1, "QLabel", "versionLabel", "Quenlay Version 2.1.02", (58, 5, 194, 8), {}),
    (1, "QPushButton", "okButton", "OK", (203, 63, 50, 14), {"default": True}),
]


def prop(name, body, stdset=True):
    extra = "" if stdset else ' stdset="0"'
    return f'   <property name="{name}"{extra}>{body}</property>\n'


def rect(x, y, w, h):
    return f"<rect><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height></rect>"


def widget_xml(control):
    cid, cls, name, text, dlu, extra = control
    attrs = ""
    out = f'  <widget class="{cls}" name="{name}">\n'
    out += prop("geometry", rect(*px(*dlu)))
    if text is not None:
        key = "title" if cls == "QGroupBox" else "text"
        out += prop(key, f"<string>{escape(text)}</string>")
    if extra.get("right"):
        out += prop("alignment", "<set>Qt::AlignRight|Qt::AlignVCenter</set>")
    if cls == "QLabel" and not extra.get("right"):
        out += prop("alignment", "<set>Qt::AlignLeft|Qt::AlignVCenter</set>")
    if extra.get("default"):
        out += prop("default", "<bool>true</bool>")
    if extra.get("readOnly"):
        out += prop("readOnly", "<bool>true</bool>")
    if "textVisible" in extra:
        out += prop("textVisible", "<bool>false</bool>")
    if cls == "QProgressBar":
        out += prop("value", "<number>0</number>")
    if cls == "QTreeWidget":
        out += prop("rootIsDecorated", "<bool>false</bool>")
        out += prop("uniformRowHeights", "<bool>true</bool>")
        out += prop("allColumnsShowFocus", "<bool>true</bool>")
        out += prop("selectionMode", "<enum>QAbstractItemView::SingleSelection</enum>")
        out += prop("columnCount", "<number>0</number>")
    if cls == "QComboBox":
        out += prop("editable", "<bool>false</bool>")
        out += prop("dropDownUnits", f"<number>{extra['dropHeight']}</number>", stdset=False)
    if cls == "QPushButton":
        # A push button with the focus takes Enter itself; elsewhere Enter
        # goes to the dialog's default button.
        out += prop("autoDefault", "<bool>true</bool>")
    if cls == "QGroupBox":
        out += prop("focusPolicy", "<enum>Qt::NoFocus</enum>")
    out += prop("controlId", f"<number>{cid}</number>", stdset=False)
    out += prop("dialogUnits", f"<string>{dlu[0]},{dlu[1]},{dlu[2]},{dlu[3]}</string>", stdset=False)
    if "group" in extra:
        out += f'   <attribute name="buttonGroup"><string notr="true">{extra["group"]}</string></attribute>\n'
    out += "  </widget>\n"
    return out


def write_ui(path, cls_name, size, caption, controls):
    w, h = px(0, 0, *size)[2:]
    body = '<?xml version="1.0" encoding="UTF-8"?>\n'
    body += "<!-- Written by resources/tools/dialog_units_to_ui.py; edit the tables there. -->\n"
    body += '<ui version="4.0">\n'
    body += f" <class>{cls_name}</class>\n"
    body += f' <widget class="QWidget" name="{cls_name}">\n'
    body += prop("geometry", rect(0, 0, w, h)).replace("   <", "  <", 1)
    if caption is not None:
        body += prop("windowTitle", f"<string>{escape(caption)}</string>").replace("   <", "  <", 1)
    # The layouts were made for "MS Sans Serif" 8; the program picks an
    # installed font of about the same width at run time (DialogFont).
    body += prop("templateFont", "<string>MS Sans Serif, 8</string>", stdset=False).replace("   <", "  <", 1)
    body += prop("dialogUnits", f"<string>0,0,{size[0]},{size[1]}</string>", stdset=False).replace("   <", "  <", 1)
    ordered = [c for c in controls if c[1] == "QGroupBox"] + [c for c in controls if c[1] != "QGroupBox"]
    for control in ordered:
        body += widget_xml(control)
    body += " </widget>\n"
    tabbable = [c[2] for c in controls if c[1] not in ("QGroupBox", "QLabel", "QProgressBar")]
    body += " <tabstops>\n" + "".join(f"  <tabstop>{n}</tabstop>\n" for n in tabbable) + " </tabstops>\n"
    groups = sorted({c[5]["group"] for c in controls if "group" in c[5]})
    if groups:
        body += " <buttongroups>\n" + "".join(f'  <buttongroup name="{g}"/>\n' for g in groups) + " </buttongroups>\n"
    body += " <resources/>\n <connections/>\n</ui>\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)


if __name__ == "__main__":
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    write_ui(os.path.join(here, "main_dialog.ui"), "MainDialogClient", (404, 289), "Quenlay", MAIN)
    write_ui(os.path.join(here, "settings_dialog.ui"), "SettingsDialogForm", (252, 175), "Setting", SETTINGS)
    write_ui(os.path.join(here, "about_dialog.ui"), "AboutDialogForm", (279, 83), "About Quenlay", ABOUT)
