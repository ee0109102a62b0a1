/*
 * Keeps the model of the controls and reports changes to it. A setter first stores the new value
 * and then calls Notify, which passes the change to the control's peer, or does nothing while no
 * peer is attached. Indexes are checked before anything is touched, so a refused call leaves both
 * the model and the peer as they were.
 */
#include "toolkit/Controls.h"

#include <utility>

#include "toolkit/Application.h"

namespace tk {

EListError::EListError(int index)
    : std::out_of_range("List index (" + std::to_string(index) + ") out of bounds") {}

TControl::TControl(std::string name, int left, int top, int width, int height)
    : Name(std::move(name)), Left(left), Top(top), Width(width), Height(height) {}

void TControl::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Notify(TChange::Caption);
}

void TControl::Notify(TChange what) {
  if (Peer) Peer->Changed(*this, what);
}

const std::string& TStrings::Get(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return items_[static_cast<std::size_t>(index)];
}

void TStrings::Put(int index, const std::string& text) {
  if (index < 0 || index >= Count()) throw EListError(index);
  items_[static_cast<std::size_t>(index)] = text;
  owner_.Notify(TChange::Items);
}

void TStrings::Add(const std::string& text) {
  items_.push_back(text);
  owner_.Notify(TChange::Items);
}

TRadioGroup::TRadioGroup(std::string name, int left, int top, int width, int height)
    : TControl(std::move(name), left, top, width, height), Items(*this) {}

void TRadioGroup::SetItemIndex(int index) {
  // -1 clears the selection. With three items, -1 to 2 pass and 3 throws; an empty group accepts
  // -1 alone.
  if (index < -1 || index >= Items.Count()) throw EListError(index);
  itemIndex_ = index;
  Notify(TChange::ItemIndex);
}

bool TSelectDirectoryDialog::Execute() {
  if (!Application) throw std::logic_error("The folder chooser needs the application object");
  return Application->Ui().ExecuteFolderDialog(*this);
}

TForm::TForm() = default;
TForm::~TForm() = default;

}  // namespace tk
