#pragma once
// What assistive technology sees of the menu bar: a menu bar whose titles are
// menu items, each holding its popup, and each popup a child of its title (so
// a screen reader says which title an open popup belongs to, and walking up
// from an entry leads back to the bar). Entries are the popups' actions, with
// their names, states and press actions.
//
// Thread rules: GUI thread only, as Qt's accessibility is.

class CMenuBar;
class QAccessibleInterface;

namespace nw::bar {

// Installs the interface factory; once per process, whatever the number of
// calls. The bar's constructor calls it.
void InstallMenuBarAccessibility();

// The interface of title i (0 = the first title) of the bar, or null.
QAccessibleInterface *TitleInterface(CMenuBar *bar, int title);

} // namespace nw::bar
