/*
 * Wraps a QMenu as a popup menu whose items each own one QAction parented to it. Each item adds
 * its action and registers itself in the menu's list on construction, and unregisters on
 * destruction. A menu destroyed first detaches every item by nulling its menu and action pointers.
 * After that the item's accessors report disabled and invisible, and its setters do nothing.
 */
#include "platform/jvcl/JvMenus.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

// ---- TMenuItem ----------------------------------------------------------------------------

TMenuItem::TMenuItem(TJvPopupMenu& menu, const std::string& caption)
    : TComponent(&menu), menu_(&menu), action_(new QAction(menu.Menu()))
{
    menu.Menu()->addAction(action_);
    menu.items_.push_back(this);
    SetCaption(caption);
    // Queued, so the menu has closed and finished its own handling of the click before the
    // handler runs (which may open a modal box).
    QObject::connect(action_, &QAction::triggered, action_, [this] { RunHandler([this] { Click(); }); },
                     Qt::QueuedConnection);
}

TMenuItem::~TMenuItem()
{
    if (menu_ == nullptr)
        return;
    auto& items = menu_->items_;
    // Erase-remove drops this item from the menu's list, so Find and Items never reach a destroyed
    // item.
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
    delete action_;
}

void TMenuItem::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (action_ == nullptr)
        return;
    action_->setSeparator(IsLine());
    // A separator shows no text, so changing a caption to "-" also clears the label.
    action_->setText(IsLine() ? QString() : ToQString(caption));
}

bool TMenuItem::Enabled() const { return action_ != nullptr && action_->isEnabled(); }

void TMenuItem::SetEnabled(bool enabled)
{
    if (action_ != nullptr)
        action_->setEnabled(enabled);
}

bool TMenuItem::Visible() const { return action_ != nullptr && action_->isVisible(); }

void TMenuItem::SetVisible(bool visible)
{
    if (action_ != nullptr)
        action_->setVisible(visible);
}

void TMenuItem::Click()
{
    if (OnClick)
        OnClick(this);
}

// ---- TJvPopupMenu -------------------------------------------------------------------------

TJvPopupMenu::TJvPopupMenu(TComponent* owner) : TComponent(owner), menu_(std::make_unique<QMenu>()) {}

TJvPopupMenu::~TJvPopupMenu()
{
    // Items that outlive the menu lose their actions with it.
    for (TMenuItem* item : items_) {
        item->menu_ = nullptr;
        // The QMenu deletes its child actions when it is destroyed, so the item must not touch or
        // delete its action afterwards.
        item->action_ = nullptr;
    }
}

// This is a linear search, so with duplicate captions the earliest-made item is returned.
TMenuItem* TJvPopupMenu::Find(const std::string& caption) const
{
    for (TMenuItem* item : items_)
        if (item->Caption() == caption)
            return item;
    return nullptr;
}

void TJvPopupMenu::Popup(int x, int y) { menu_->popup(QPoint(x, y)); }

void TJvPopupMenu::CloseUp() { menu_->hide(); }

bool TJvPopupMenu::IsOpen() const { return menu_->isVisible(); }
