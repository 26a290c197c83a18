// How the engine reaches the screen, the user and the cursor.
#pragma once

#include <array>
#include <string>

namespace warolin {

/// Implemented once by every front end: the control-lists window, the
/// console, the tests. The content of the three visible lists reaches a view
/// through VisibleListObserver.
class ControlListDisplay {
public:
    virtual ~ControlListDisplay() = default;
    /// The two roots beside "Quellverzeichnis:" and "Zielverzeichnis:".
    virtual void ShowRoots(const std::string& source, const std::string& target) = 0;
    virtual void ShowStatusLine(const std::string& text) = 0;
    /// The seven numbers as plain decimal digits, in the order of MakeStat.
    virtual void ShowCounts(const std::array<std::string, 7>& counts) = 0;
    /// Paints what is pending at once, without handling input.
    virtual void RepaintNow() = 0;
    virtual void SetBusyCursor(bool on) = 0;
};

/// The modal questions and messages of the actions.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    /// An information message captioned "Warolin" with the one button "OK".
    virtual void Information(const std::string& text) = 0;
    /// A question with Yes (the default) and No; true means Yes.
    virtual bool Question(const std::string& caption, const std::string& text) = 0;
};

/// Switches the busy cursor on for its lifetime, so that every way out of a
/// reading or an action restores the normal cursor.
class BusyCursor {
public:
    explicit BusyCursor(ControlListDisplay& display) : display_(display) {
        display_.SetBusyCursor(true);
    }
    ~BusyCursor() { display_.SetBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    ControlListDisplay& display_;
};

} // namespace warolin
