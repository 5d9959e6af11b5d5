/*
 * Checks the annotation parser in two ways: the built-in API set is compared with exact names,
 * order, counts and texts, and small snippets go through parse_annotations so that the returned
 * set can be inspected. That set carries the meta name, classes, functions and warnings together,
 * and the lookups and namespace queries run over it. Lookups hand back pointers into the set's own
 * vectors, so the set must outlive them. Malformed lines become entries in the warnings list and
 * parsing goes on.
 */
#include "lua/api_annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::lua {
namespace {

// Sizes, names and order are asserted literally, so a declaration added to, moved in or removed
// from the built-in set needs a matching change here.
TEST(ApiAnnotationsTest, BuiltinSetHoldsElevenClassesAndFortyTwoFunctions) {
  const auto& api = builtin_api_annotations();
  EXPECT_TRUE(api.warnings.empty());
  std::vector<std::string> classes;
  for (const auto& c : api.classes) classes.push_back(c.name);
  EXPECT_EQ(classes, (std::vector<std::string>{"kv.log", "kv.debug", "kv.time", "kv.sensor",
                                               "kv.buffer", "frame", "kv_buffer", "kv_echoes",
                                               "math", "string", "table"}));
  EXPECT_EQ(api.functions.size(), 42u);
  EXPECT_EQ(api.find_class("kv.sensor")->fields.size(), 5u);
  ASSERT_EQ(api.find_class("kv_buffer")->operators.size(), 3u);
  // A second call yields the same object, so references and pointers into the built-in set can be
  // held and compared by address.
  EXPECT_EQ(&builtin_api_annotations(), &api);

  // Operators keep a fixed order: index 0 is the `#buf` entry and index 1 the `buf[i]` entry.
  const auto& op = api.find_class("kv_buffer")->operators[1];
  EXPECT_EQ(op.name, "index");
  EXPECT_EQ(op.argument_type, "integer");
  EXPECT_EQ(op.return_type, "number");
  EXPECT_EQ(op.description, "`buf[i]` reads element (1-based)");
  EXPECT_EQ(api.find_class("kv_buffer")->operators[0].description, "`#buf` returns element count");

  // No '#' separates type from description here, so all the text after the name stays in the type,
  // including the double space. Compare the step parameter in TypedNamesAndFunctionHeaders, where
  // '#' splits the two.
  const auto* info = api.find_function("kv.log.info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->parameters[0].name, "...");
  EXPECT_EQ(info->parameters[0].type, "any  values are stringified and tab-joined");
  EXPECT_EQ(api.find_function("kv.time.now_us")->return_type,
            "integer  microseconds since an unspecified origin");
  // The summary is just the first doc line; the documentation joins all of them with newlines and
  // so begins with the summary.
  const auto* dump = api.find_function("kv.debug.dump");
  EXPECT_EQ(dump->summary, "Cycle-safe, depth-capped, byte-capped pretty-print of any Lua value.");
  EXPECT_EQ(dump->documentation,
            "Cycle-safe, depth-capped, byte-capped pretty-print of any Lua value.\n"
            "Output is sent to the row console at info level.");
  EXPECT_EQ(api.find_function("kv.log.error")->documentation,
            "Logs an error into the row console. Does NOT raise — the script continues.");
  const auto* distance = api.find_function("kv_echoes.distance");
  EXPECT_EQ(distance->parameters[1].description, "1..3");
  EXPECT_EQ(distance->return_type, "integer");
  const auto* assert_fn = api.find_function("assert");
  EXPECT_EQ(assert_fn->parameters[0].type, "any  condition; raises if falsy");
  EXPECT_TRUE(assert_fn->parameters[1].optional);
  EXPECT_EQ(api.find_class("kv_echoes")->fields[1].description,
            "always 3 — every step has 3 slots even when only one is valid");
  EXPECT_EQ(api.find_function("ipairs")->summary, "Iterates integer-keyed table entries 1..n.");
  EXPECT_TRUE(api.find_function("table.remove")->return_type.empty());
}

TEST(ApiAnnotationsTest, QueriesFollowSetOrder) {
  const auto& api = builtin_api_annotations();
  // This order is not that of the class list, where kv.sensor comes before kv.buffer. Member
  // completion on `kv` shows the names in the order given here.
  EXPECT_EQ(api.child_names("kv"),
            (std::vector<std::string>{"log", "debug", "time", "buffer", "sensor"}));
  // The empty name asks for the roots. Classes such as frame and kv_buffer are left out, and so
  // are global functions such as print.
  EXPECT_EQ(api.child_names(""),
            (std::vector<std::string>{"kv", "kv_echoes", "math", "string", "table"}));
  EXPECT_TRUE(api.is_namespace("kv"));
  EXPECT_TRUE(api.is_namespace("kv.buffer"));
  EXPECT_FALSE(api.is_namespace("frame"));
  // Names match by whole segments, so a mere text prefix of kv.buffer is not a namespace.
  EXPECT_FALSE(api.is_namespace("kv.buf"));
  // A known scope is the wider notion: it accepts a class such as frame, which is_namespace
  // refuses, as well as the namespaces. A script's own table M is neither.
  EXPECT_TRUE(api.is_known_scope("frame"));
  EXPECT_TRUE(api.is_known_scope("kv"));
  EXPECT_TRUE(api.is_known_scope("kv.sensor"));
  EXPECT_FALSE(api.is_known_scope("M"));
  const auto buffer = api.functions_of("kv.buffer");
  ASSERT_EQ(buffer.size(), 8u);
  EXPECT_EQ(buffer.front()->member_name, "clone");
  EXPECT_EQ(buffer.back()->member_name, "map");
  EXPECT_EQ(api.functions_of("").size(), 7u);  // print and the six global stdlib functions
  // A namespace name is not a function name, and class lookup is case-sensitive; both misses give
  // null.
  EXPECT_EQ(api.find_function("kv.buffer"), nullptr);
  EXPECT_EQ(api.find_class("Frame"), nullptr);
}

TEST(ApiAnnotationsTest, TypedNamesAndFunctionHeaders) {
  // Doc, parameter and return lines are held as pending until a function header takes them. The
  // text mixes both line endings, and its last header has no newline, yet is still read.
  const auto set = parse_annotations(
      "---@meta  demo \n"
      "---Copies.\r\n"
      "---\n"
      "---  second\n"
      "---@param out kv_buffer?\n"
      "---@param step integer  # 1-based step index\n"
      "---@return kv_buffer # the copy\n"
      "function kv.buffer.clone(b) end\n"
      "function print(...) end");
  EXPECT_TRUE(set.warnings.empty());
  EXPECT_EQ(set.meta_name, "demo");
  ASSERT_EQ(set.functions.size(), 2u);
  const auto& clone = set.functions[0];
  EXPECT_EQ(clone.table, "kv.buffer");
  EXPECT_EQ(clone.member_name, "clone");
  EXPECT_EQ(clone.summary, "Copies.");
  // A bare `---` adds an empty line, and one space after the dashes is dropped: `---  second` has
  // two, so one survives in " second".
  EXPECT_EQ(clone.documentation, "Copies.\n\n second");
  EXPECT_EQ(clone.return_type, "kv_buffer");
  // Parameters come from the ---@param lines, not from the header: the header names only b, yet
  // out and step are recorded.
  ASSERT_EQ(clone.parameters.size(), 2u);
  EXPECT_EQ(clone.parameters[0].name, "out");
  // The trailing '?' is taken off the type and kept as the optional flag.
  EXPECT_EQ(clone.parameters[0].type, "kv_buffer");
  EXPECT_TRUE(clone.parameters[0].optional);
  EXPECT_EQ(clone.parameters[1].type, "integer");
  EXPECT_EQ(clone.parameters[1].description, "1-based step index");
  EXPECT_FALSE(clone.parameters[1].optional);
  // The pending items were cleared by the first header.
  EXPECT_EQ(set.functions[1].table, "");
  EXPECT_EQ(set.functions[1].member_name, "print");
  EXPECT_TRUE(set.functions[1].parameters.empty());
  EXPECT_TRUE(set.functions[1].documentation.empty());
}

TEST(ApiAnnotationsTest, PlainLinesDropDocLinesButKeepParameters) {
  const auto set = parse_annotations(
      "---Lost summary.\n"
      "---@param x number\n"
      "-- a comment\n"
      "---@return number\n"
      "local t = {}\n"
      "function t.f(x) end\n");
  // Both `-- a comment` and `local t = {}` are plain lines, and a plain line discards the pending
  // summary. The parameter read before them and the return type read between them still reach t.f.
  ASSERT_EQ(set.functions.size(), 1u);
  EXPECT_TRUE(set.functions[0].summary.empty());
  EXPECT_EQ(set.functions[0].parameters.size(), 1u);
  EXPECT_EQ(set.functions[0].return_type, "number");
}

TEST(ApiAnnotationsTest, ClassStaysCurrentUntilFunctionHeader) {
  const auto set = parse_annotations(
      "---@classpoint\n"
      "-- comment\n"
      "local point = {}\n"
      "---@field x number\n"
      "function point.len() end\n"
      "---@field y number\n");
  // The name is accepted even without a space after ---@class. The comment and the local line
  // leave point current, so x is added to it; the header of point.len ends that, so y is dropped
  // with a warning quoting its line.
  ASSERT_EQ(set.classes.size(), 1u);
  EXPECT_EQ(set.classes[0].name, "point");
  EXPECT_EQ(set.classes[0].fields.size(), 1u);
  EXPECT_EQ(
      set.warnings,
      (std::vector<std::string>{"---@field with no preceding ---@class: ---@field y number"}));
}

TEST(ApiAnnotationsTest, OperatorForms) {
  const auto set = parse_annotations(
      "---@class buf\n"
      "---@operator index(integer): number\n"
      "---@operator len: integer\n");
  // The argument in parentheses is optional: `index(integer): number` fills it, while `len:
  // integer` leaves it empty without a warning.
  ASSERT_EQ(set.classes[0].operators.size(), 2u);
  EXPECT_EQ(set.classes[0].operators[0].name, "index");
  EXPECT_EQ(set.classes[0].operators[0].argument_type, "integer");
  EXPECT_EQ(set.classes[0].operators[0].return_type, "number");
  EXPECT_EQ(set.classes[0].operators[1].name, "len");
  EXPECT_EQ(set.classes[0].operators[1].argument_type, "");
  EXPECT_EQ(set.classes[0].operators[1].return_type, "integer");
  EXPECT_TRUE(set.warnings.empty());
}

TEST(ApiAnnotationsTest, EachMalformedLineGivesItsWarning) {
  // The warning is the full expected message: the reason, then the offending line trimmed at both
  // ends with its inner spacing kept.
  struct Case {
    std::string text;
    std::string warning;
  };
  // Cases about a field's or operator's own form start with ---@class c, since otherwise the
  // missing class would be reported instead. For operators the exact fault matters: no colon gives
  // "missing return type", while a colon followed only by a '#' comment gives "malformed". In
  // `call): x(` both parentheses are present but in the wrong order, which still counts as
  // unbalanced.
  const std::vector<Case> cases = {
      {"---@field x number", "---@field with no preceding ---@class: ---@field x number"},
      {"---@operator len: integer",
       "---@operator with no preceding ---@class: ---@operator len: integer"},
      {"  ---@param   lonely  ", "---@param missing type: ---@param   lonely"},
      {"---@class c\n---@field lonely # text", "---@field missing type: ---@field lonely # text"},
      {"---@class c\n---@operator add(a, b): c",
       "---@operator multi-arg form not supported: ---@operator add(a, b): c"},
      {"---@class c\n---@operator len integer",
       "---@operator missing return type: ---@operator len integer"},
      {"---@class c\n---@operator len:  # nothing",
       "---@operator malformed: ---@operator len:  # nothing"},
      {"---@class c\n---@operator call): x(",
       "---@operator unbalanced parens: ---@operator call): x("},
      {"---@class c\n---@operator call(: x",
       "---@operator unbalanced parens: ---@operator call(: x"},
      {"---@class c\n---@operator : integer", "---@operator missing name: ---@operator : integer"},
      {"---@class c\n---@operator (integer): integer",
       "---@operator missing name: ---@operator (integer): integer"},
      {"---@vararg number", "unknown annotation: ---@vararg number"},
      {"function broken", "function header missing '(': function broken"},
  };
  for (const auto& c : cases) {
    const auto set = parse_annotations(c.text);
    // Comparing the whole vector also proves that one bad line gives one warning and no follow-up
    // ones.
    EXPECT_EQ(set.warnings, std::vector<std::string>{c.warning}) << c.text;
    EXPECT_TRUE(set.functions.empty()) << c.text;
    // A rejected line must leave nothing half-filled behind; the class itself stays, but without
    // the bad field or operator.
    for (const auto& cls : set.classes) {
      EXPECT_TRUE(cls.fields.empty()) << c.text;
      EXPECT_TRUE(cls.operators.empty()) << c.text;
    }
  }
}

TEST(ApiAnnotationsTest, MissingParameterKeepsOthersAndFirstMatchWins) {
  const auto set = parse_annotations(
      "---@param a\n---@param b number\nfunction f(a, b) end\n---@class c\n---@class c\n---@field "
      "z any\n"
      "function f() end\n");
  // Duplicates are all stored, in order, and lookup returns the first. The untyped `a` is dropped
  // alone, so the first f keeps one parameter, b.
  ASSERT_EQ(set.functions.size(), 2u);
  EXPECT_EQ(set.find_function("f"), &set.functions[0]);
  EXPECT_EQ(set.find_function("f")->parameters.size(), 1u);
  EXPECT_EQ(set.find_class("c"), &set.classes[0]);
  // Field z went to the second c, which was current when the line was read; classes of the same
  // name are not merged.
  EXPECT_TRUE(set.find_class("c")->fields.empty());
}

}  // namespace
}  // namespace kv::lua
