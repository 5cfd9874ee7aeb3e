#pragma once
// Popup menus and their items.
//
//     TJvPopupMenu JvPopupMenu1{this};
//     TMenuItem OpenQWN1{JvPopupMenu1, "Open QWN"};
//     TMenuItem N3{JvPopupMenu1, "-"};              // a separator line
//     ...
//     OpenQWN1.OnClick = [this](TObject* s) { OpenQWN1Click(s); };
//
// Items appear in the order they are made. A click runs the item's OnClick on the GUI thread
// once the menu has closed; a failure that escapes it goes to the application's error box.

#include "platform/vcl/Classes.h"

#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class TJvPopupMenu;

class TMenuItem : public TComponent {
public:
    TMenuItem(TJvPopupMenu& menu, const std::string& caption = "");
    ~TMenuItem() override;

    // "-" makes the item a separator line.
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool Visible() const;
    void SetVisible(bool visible);
    bool IsLine() const { return caption_ == "-"; }

    TNotifyEvent OnClick;
    // Runs OnClick; a failure passes to the caller (from the menu: the error box).
    void Click();

    // The item's action in the menu, for the layer and for tests.
    QAction* Action() const { return action_; }

private:
    friend class TJvPopupMenu;
    TJvPopupMenu* menu_;
    QAction* action_; // owned by the menu's QMenu
    std::string caption_;
};

class TJvPopupMenu : public TComponent {
public:
    explicit TJvPopupMenu(TComponent* owner = nullptr);
    ~TJvPopupMenu() override;

    const std::vector<TMenuItem*>& Items() const { return items_; }
    // Nullptr when no item has that caption.
    TMenuItem* Find(const std::string& caption) const;

    // Opens the menu with its top-left corner at the screen point and returns at once.
    void Popup(int x, int y);
    // Closes the menu when it is open.
    void CloseUp();
    bool IsOpen() const;

    // The menu's widget, for the layer and for tests.
    QMenu* Menu() const { return menu_.get(); }

private:
    friend class TMenuItem;
    std::unique_ptr<QMenu> menu_;
    std::vector<TMenuItem*> items_;
};
