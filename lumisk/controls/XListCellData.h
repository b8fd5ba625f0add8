#pragma once
// One cell of the report list. Pages read and write these fields directly (images, colours,
// progress, button and enable flags) and then ask the list to repaint the cell, so this is a
// public record of the list. Texts are GBK bytes; colours are COLORREF.
#include <cstdint>
#include <string>
#include <vector>

#include "controls/ColorRef.h"

namespace lumisk::controls {

struct XListCellData {
    bool bEnabled = true;       // row enabled; only the first cell's value counts
    bool bCellEnabled = true;
    bool bBold = false;
    int nImage = -1;            // first cell: index into the list's image strip, -1 none
    std::string strReserved;    // never read or written by the list
    bool bCombo = false;
    bool bComboPressed = false;
    std::vector<std::string> comboStrings;  // the choices (a copy held by the cell)
    int nComboListHeight = 10;  // entries the drop-down shows
    int nComboSel = 0;
    ColorRef crText = 0x000000;
    ColorRef crBackground = 0xFFFFFF;
    bool bProgress = false;
    int nProgressPercent = 0;   // below 0 draws no bar
    std::string strProgressFormat;  // printf format given the percentage; empty = "%d%%"
    bool bShowProgressText = true;
    int nCheckedState = -1;     // -1 no box, 0 unchecked, 1 checked, 2 grey tick
    uint32_t dwItemData = 0;    // first cell: the row's application value
    std::string strItemTag;     // first cell: row tag, never set by the list
    std::string strText;
    std::string strToolTip;     // a button cell's caption
    bool bButton = false;
    int nButtonAlign = 1;       // 0 left, 1 centre, 2 right

    // The text the list compares and returns: a progress cell's percentage as "%d".
    std::string comparedText() const;
    // The progress label: strProgressFormat (only %d is honoured) or "%d%%".
    std::string progressLabel() const;
};

}  // namespace lumisk::controls
