// The small GUI class library the main window is written against. The classes hold the window's
// model (positions, captions, items, selection); a Backend realises it natively (Win32) or runs
// it scripted for tests (headless).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tk {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// An index that a list refuses.
class EListError : public std::out_of_range {
 public:
  explicit EListError(int index);
};

using TColor = std::uint32_t;  // 0x00BBGGRR
constexpr TColor clNavy = 0x800000;
constexpr TColor clWindowText = 0x80000008;  // system colour marker
constexpr TColor clBtnFace = 0x8000000F;     // system colour marker

enum class TFontCharSet { Default, ShiftJis };

struct TFont {
  std::string Name;
  int Height = 0;  // negative: character height in pixels at 96 DPI
  TFontCharSet CharSet = TFontCharSet::Default;
  TColor Color = clWindowText;
};

class TControl;

// What changed in a control after the backend realised it.
enum class TChange { Caption, Items, ItemIndex };

// Implemented by a backend that shows controls; told of model changes made by the program.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  virtual void Changed(TControl& control, TChange what) = 0;
};

class TControl : public TObject {
 public:
  TControl(std::string name, int left, int top, int width, int height);
  std::string Name;
  int Left, Top, Width, Height;
  int TabOrder = -1;  // -1: not a tab stop
  TFont Font;         // empty Name: the form's font
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  TControlPeer* Peer = nullptr;

 protected:
  void Notify(TChange what);

 private:
  std::string caption_;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  bool AutoSize = true;
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  bool Default = false;
  bool Cancel = false;
  TNotifyEvent OnClick;
};

class TRadioGroup;

// The item texts of a radio group.
class TStrings {
 public:
  explicit TStrings(TRadioGroup& owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Get(int index) const;       // EListError outside 0..Count-1
  void Put(int index, const std::string& text);  // keeps the selection
  // Before the window is realised: a shown group's item count is fixed.
  void Add(const std::string& text);
  const std::string& operator[](int index) const { return Get(index); }

 private:
  TRadioGroup& owner_;
  std::vector<std::string> items_;
};

class TRadioGroup : public TControl {
 public:
  TRadioGroup(std::string name, int left, int top, int width, int height);
  TStrings Items;
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);  // EListError outside -1..Count-1
  // Called by a backend when the user selects an item; does not notify the peer.
  void UserSelected(int index) { itemIndex_ = index; }

 private:
  friend class TStrings;
  int itemIndex_ = -1;
};

class TSelectDirectoryDialog : public TObject {
 public:
  explicit TSelectDirectoryDialog(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::string Title = "Select Directory";
  std::string FileName;
  // Shows the chooser modally through the application's backend; on confirmation FileName holds
  // the chosen folder's full path.
  bool Execute();
};

enum class TPosition { DefaultPosOnly };

class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  std::string Name;
  std::string Caption;
  int ClientWidth = 0, ClientHeight = 0;
  TPosition Position = TPosition::DefaultPosOnly;
  TColor Color = clBtnFace;
  TFont Font;
  std::string IconResource = "MAINICON";
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  // Controls in creation order (the form owns them).
  std::vector<std::unique_ptr<TControl>> Controls;
  std::vector<std::unique_ptr<TSelectDirectoryDialog>> Dialogs;
  template <class T, class... Args>
  T* Add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    if constexpr (std::is_base_of_v<TControl, T>)
      Controls.push_back(std::move(owned));
    else
      Dialogs.push_back(std::move(owned));
    return raw;
  }
};

}  // namespace tk
