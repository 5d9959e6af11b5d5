// The action registry on its own: replace in place, chord texts, and the matching rule.

#include "ui/editor_actions.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::editor {
namespace {

// The run callback keeps `log` as a pointer, so the vector must outlive each dispatch of the
// action; the id is captured by copy. Each run appends the id, which lets a test read which
// actions ran and in what order.
EditorAction make_action(std::string id, KeyChord chord, std::vector<std::string>* log,
                         bool repeat = false) {
  EditorAction a;
  a.id = id;
  a.label = id;
  a.category = "Test";
  a.shortcut = chord;
  a.allow_repeat = repeat;
  a.run = [log, id] { log->push_back(id); };
  return a;
}

TEST(ActionRegistry, ReplacingAnIdKeepsItsFirstPosition) {
  std::vector<std::string> log;
  ActionRegistry registry;
  registry.register_action(make_action("a", {'x', kModCtrl}, &log));
  // "b" shares the chord of "a", so it stays out of reach for as long as "a" holds Ctrl+X: the
  // first registered match wins.
  registry.register_action(make_action("b", {'x', kModCtrl}, &log));
  auto replacement = make_action("a", {'y', kModCtrl}, &log);
  replacement.label = "replaced";
  registry.register_action(std::move(replacement));

  // An ASSERT, since the indexing below needs both entries.
  ASSERT_EQ(registry.actions().size(), 2U);
  EXPECT_EQ(registry.actions()[0].id, "a");
  EXPECT_EQ(registry.actions()[0].label, "replaced");
  EXPECT_EQ(registry.actions()[0].shortcut, (KeyChord{'y', kModCtrl}));
  EXPECT_EQ(registry.actions()[1].id, "b");
  // The replaced chord no longer shadows "b".
  EXPECT_TRUE(registry.dispatch('x', kModCtrl, false));
  EXPECT_EQ(log, std::vector<std::string>{"b"});
}

TEST(ShortcutLabel, EveryNamedKeyAndTheFallbacks) {
  struct Case {
    KeyChord chord;
    const char* text;
  };
  // A key of 0 gives an empty text even with a modifier set. Modifiers come out in the order Ctrl,
  // Shift, Alt. Letters are known by their lower-case code and shown in upper case, so 's' gives S
  // while 'A' falls back to its decimal code, 65. 0x40000046 falls back the same way: 0x40000000
  // is 1073741824, and 70 more gives 1073741894.
  const Case cases[] = {
      {{0, kModCtrl}, ""},
      {{'s', kModCtrl | kModShift}, "Ctrl+Shift+S"},
      {{'p', kModCtrl | kModAlt}, "Ctrl+Alt+P"},
      {{'i', kModShift}, "Shift+I"},
      {{'a', kModCtrl | kModShift | kModAlt}, "Ctrl+Shift+Alt+A"},
      {{'z', 0}, "Z"},
      {{'1', kModCtrl}, "Ctrl+1"},
      {{'0', 0}, "0"},
      {{47, kModCtrl}, "Ctrl+<key 47>"},
      {{'A', 0}, "<key 65>"},
      {{8, 0}, "Backspace"},
      {{9, 0}, "Tab"},
      {{13, 0}, "Enter"},
      {{27, 0}, "Esc"},
      {{32, kModCtrl}, "Ctrl+Space"},
      {{43, 0}, "+"},
      {{44, 0}, ","},
      {{45, 0}, "-"},
      {{46, 0}, "."},
      {{61, 0}, "="},
      {{96, 0}, "`"},
      {{127, 0}, "Delete"},
      {{0x4000003A, 0}, "F1"},
      {{0x40000044, 0}, "F11"},
      {{0x40000045, 0}, "F12"},
      {{0x40000046, 0}, "<key 1073741894>"},
      {{0x40000049, 0}, "Insert"},
      {{0x4000004A, 0}, "Home"},
      {{0x4000004B, 0}, "PgUp"},
      {{0x4000004C, 0}, "<key 1073741900>"},
      {{0x4000004D, 0}, "End"},
      {{0x4000004E, 0}, "PgDn"},
      {{0x4000004F, 0}, "Right"},
      {{0x40000050, 0}, "Left"},
      {{0x40000051, 0}, "Down"},
      {{0x40000052, 0}, "Up"},
      {{0x40000054, 0}, "<key 1073741908>"},  // keypad "/"
      {{0x40000056, 0}, "Numpad -"},
      {{0x40000057, 0}, "Numpad +"},
      {{0x40000058, 0}, "<key 1073741912>"},  // keypad Enter
      {{0x40000059, 0}, "Numpad 1"},
      {{0x40000061, 0}, "Numpad 9"},
      {{0x40000062, 0}, "Numpad 0"},
      {{0x40000063, 0}, "Numpad ."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcut_label(c.chord), c.text) << "key " << c.chord.key;
  }
  // Only named keys answer a name; the window layer's codes are the ones in the table.
  EXPECT_EQ(key_name(0), nullptr);
  // A letter has a label but no name: shortcut_label shows 'a' as A although key_name answers
  // null.
  EXPECT_EQ(key_name('a'), nullptr);
  // SDL sets bit 30 on the scancode of keys that have no character of their own, so F1, scancode
  // 0x3A, becomes 0x4000003A.
  EXPECT_EQ(static_cast<std::uint32_t>(SDLK_F1), 0x4000003AU);
  EXPECT_EQ(static_cast<std::uint32_t>(SDLK_HOME), 0x4000004AU);
  EXPECT_EQ(static_cast<std::uint32_t>(SDLK_KP_PERIOD), 0x40000063U);
}

TEST(ActionRegistry, MatchingTakesTheFirstEnabledExactChord) {
  std::vector<std::string> log;
  ActionRegistry registry;
  registry.register_action(make_action("palette", {'p', kModCtrl | kModShift}, &log));
  registry.register_action(make_action("hud", {'p', kModCtrl | kModAlt}, &log));
  registry.register_action(make_action("undo", {'z', kModCtrl}, &log, true));
  registry.register_action(make_action("record", {'r', kModCtrl}, &log));
  auto gated = make_action("gated", {'g', kModCtrl}, &log);
  bool gate_open = false;
  // Captured by reference and asked at dispatch time, so the loop below opens and closes the gate
  // without registering the action again.
  gated.enabled = [&gate_open] { return gate_open; };
  registry.register_action(std::move(gated));
  // Shares Ctrl+G with "gated" and is registered after it, so it runs just while the gate is
  // closed.
  registry.register_action(make_action("fallback", {'g', kModCtrl}, &log));
  auto silent = make_action("no_run", {'n', 0}, &log);
  // The chord still matches, but with nothing to run dispatch has to answer false.
  silent.run = nullptr;
  registry.register_action(std::move(silent));

  struct Case {
    std::uint32_t key;
    std::uint16_t keymod;
    bool repeat;
    bool open;
    const char* ran;  // null: passed on to the canvas tool
  };
  // Modifiers must match exactly: Ctrl+P and Ctrl+Shift+Alt+P run nothing, although "palette" and
  // "hud" use the same key. Left and right modifiers count the same. A repeated key press runs
  // "undo", registered with repeat allowed, but not "record".
  const Case cases[] = {
      {'p', KMOD_LCTRL | KMOD_LSHIFT, false, false, "palette"},
      {'p', KMOD_RCTRL | KMOD_RSHIFT, false, false, "palette"},
      {'p', KMOD_LCTRL | KMOD_LALT, false, false, "hud"},
      {'p', KMOD_LCTRL, false, false, nullptr},
      {'p', KMOD_LCTRL | KMOD_LSHIFT | KMOD_LALT, false, false, nullptr},
      {'z', KMOD_LCTRL, true, false, "undo"},
      {'r', KMOD_LCTRL, false, false, "record"},
      {'r', KMOD_LCTRL, true, false, nullptr},
      // The system keys and the lock keys change nothing.
      {'r', KMOD_LCTRL | KMOD_LGUI | KMOD_NUM | KMOD_CAPS, false, false, "record"},
      {'g', KMOD_LCTRL, false, false, "fallback"},
      {'g', KMOD_LCTRL, false, true, "gated"},
      {'n', KMOD_NONE, false, false, nullptr},
      {0, KMOD_NONE, false, false, nullptr},
  };
  for (const auto& c : cases) {
    log.clear();
    gate_open = c.open;
    const bool ran = registry.dispatch(c.key, chord_mods_from_keymod(c.keymod), c.repeat);
    EXPECT_EQ(ran, c.ran != nullptr) << c.key << " mod " << c.keymod;
    // The whole log is compared, so a second action running for the same key press would fail too.
    EXPECT_EQ(log, c.ran != nullptr ? std::vector<std::string>{c.ran} : std::vector<std::string>{})
        << c.key << " mod " << c.keymod;
  }
}

}  // namespace
}  // namespace kv::editor
