#pragma once

#include <QStringList>

class QWidget;

// Every text shown whole or elided: for each visible plain-text label and
// button under root, and each visible cell of an item view (its header
// titles included), the text's width in its font against the room it has.
// A text that does not fit and holds no "…" is listed as
// "<object name or class>: <text> (<text width> > <room>)"; empty when all
// fit.
QStringList ov1CutTexts(QWidget* root);
