/*
 * Runs completion, hover and signature help over one small script, its scanned locals, the
 * built-in API and a two-entry parameter schema. An expression is resolved to a scope through the
 * locals visible on a given line, and the names offered or described belong to that scope: API
 * fields and functions, or schema parameters. The line argument therefore matters, because
 * function parameters exist only inside their function. Ranking is a separate step over a finished
 * list, and signature help works from a text and a cursor offset.
 */
#include "lua/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::lua {
namespace {

constexpr std::string_view kScript =
    "local M = {}\n"                          // 1
    "local p = M.params\n"                    // 2
    "function M.apply(self, frame)\n"         // 3
    "  local d = frame.distances\n"           // 4
    "  local plain = 5\n"                     // 5
    "  kv.buffer.fill(frame.distances, 0)\n"  // 6
    "end\n"                                   // 7
    "return M\n";                             // 8

struct Fixture {
  std::vector<LocalDeclaration> table;
  nlohmann::json schema = {{"window", {{"type", "int"}, {"label", "Window"}}},
                           {"alpha", {{"type", "float"}, {"label", "Alpha"}}}};
  const ApiAnnotations& api = builtin_api_annotations();
  Fixture() { scan_local_declarations(table, kScript); }
  std::vector<CompletionItem> members(std::string_view expression, std::int32_t line = 5) const {
    return complete_members(expression, table, line, api, schema);
  }
};

// Order is kept, so comparing the labels checks the sequence of the items as well as their
// presence.
std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.label);
  return out;
}

std::vector<CompletionKind> kinds(const std::vector<CompletionItem>& items) {
  std::vector<CompletionKind> out;
  for (const auto& item : items) out.push_back(item.kind);
  return out;
}

TEST(CompletionTest, MemberScopes) {
  const Fixture f;
  // The chain is followed through types: echoes is a field of class frame, and the scope is that
  // field's type.
  EXPECT_EQ(resolve_member_scope("frame.echoes", f.table, 5, f.api), "kv_echoes");
  // The scanner gives self the type M because it is the first parameter of M.apply.
  EXPECT_EQ(resolve_member_scope("self", f.table, 5, f.api), "M");
  EXPECT_EQ(resolve_member_scope("self.params", f.table, 5, f.api), "M.params");
  EXPECT_EQ(resolve_member_scope("self:params", f.table, 5, f.api), "M.params");
  // Two steps: d is an alias of frame.distances, and the type of that field is kv_buffer.
  EXPECT_EQ(resolve_member_scope("d", f.table, 5, f.api), "kv_buffer");
  EXPECT_EQ(resolve_member_scope("p", f.table, 1, f.api), "M.params");
  // An unknown field is no error; the chain comes back as written.
  EXPECT_EQ(resolve_member_scope("frame.nope", f.table, 5, f.api), "frame.nope");
  EXPECT_EQ(resolve_member_scope("frame", f.table, 9, f.api), "frame");  // the class itself
}

TEST(CompletionTest, MemberCompletion) {
  const Fixture f;
  EXPECT_EQ(labels(f.members("kv")),
            (std::vector<std::string>{"log", "debug", "time", "buffer", "sensor"}));
  EXPECT_EQ(kinds(f.members("kv")), std::vector<CompletionKind>(5, CompletionKind::Namespace));

  const auto buffer = f.members("kv.buffer");
  EXPECT_EQ(labels(buffer), (std::vector<std::string>{"clone", "copy", "fill", "clamp", "min",
                                                      "max", "mean_into", "map"}));
  for (const auto& item : buffer) {
    EXPECT_EQ(item.kind, CompletionKind::Function);
    // A function inserts its opening parenthesis too, whereas a parameter item inserts the bare
    // name. Items stay unranked until rank_completions has run.
    EXPECT_EQ(item.insert_text, item.label + "(");
    EXPECT_EQ(item.rank, CompletionRank::unranked);
  }
  EXPECT_EQ(buffer[0].signature, "clone(b: kv_buffer) -> kv_buffer");
  // The optional flag is turned back into a trailing '?' for display, although the parser strips
  // it from the stored type.
  EXPECT_EQ(buffer[4].signature, "min(a: kv_buffer, b: kv_buffer, out: kv_buffer?)");
  EXPECT_EQ(buffer[0].type, "kv_buffer");
  // The item points at the API's own function object rather than at a copy, so the API set must
  // outlive the items.
  EXPECT_EQ(buffer[0].source, f.api.find_function("kv.buffer.clone"));

  const auto frame = f.members("frame");
  EXPECT_EQ(labels(frame), (std::vector<std::string>{"distances", "intensities", "step_count",
                                                     "captured_at_us", "source_id", "echoes"}));
  EXPECT_EQ(kinds(frame), std::vector<CompletionKind>(6, CompletionKind::Field));
  EXPECT_EQ(frame[0].signature, "distances: kv_buffer");
  EXPECT_EQ(frame[0].detail, "u16 distances in mm; 0 = no return");

  const auto echoes = f.members("frame.echoes");
  // Fields come before functions: active and max_slots are fields, and count at index 2 is the
  // first function.
  EXPECT_EQ(labels(echoes), (std::vector<std::string>{"active", "max_slots", "count", "distance",
                                                      "intensity", "position_x", "position_y"}));
  EXPECT_EQ(kinds(echoes)[2], CompletionKind::Function);

  for (const auto* expression : {"self.params", "M.params", "p"}) {
    const auto params = f.members(expression, 2);
    // The schema lists window first, but nlohmann::json keeps object keys sorted, so alpha leads.
    ASSERT_EQ(labels(params), (std::vector<std::string>{"alpha", "window"})) << expression;
    EXPECT_EQ(params[1].detail, "Window");
    EXPECT_EQ(params[1].signature, "Window: int");
    EXPECT_EQ(params[1].type, "int");
    EXPECT_EQ(params[1].kind, CompletionKind::Field);
  }
  // self resolves to M, which is not in the API, and so gives an empty list, as an unknown chain
  // does.
  EXPECT_TRUE(f.members("self").empty());
  EXPECT_TRUE(f.members("nothing.here").empty());
}

TEST(CompletionTest, ParameterItems) {
  // An entry that is not a JSON object still gives a usable item, with name and kind but no detail
  // or signature.
  const auto bare = completion_from_param("k", 5);
  EXPECT_EQ(bare.label, "k");
  EXPECT_EQ(bare.insert_text, "k");
  EXPECT_EQ(bare.kind, CompletionKind::Field);
  EXPECT_TRUE(bare.detail.empty());
  EXPECT_TRUE(bare.signature.empty());
  // With no label the key stands in for it, and with no type the signature has no ": type" part.
  const auto unlabelled = completion_from_param("gain", {{"default", 1}});
  EXPECT_EQ(unlabelled.detail, "gain");
  EXPECT_EQ(unlabelled.signature, "gain");
  EXPECT_EQ(unlabelled.type, "");
}

TEST(CompletionTest, ScopeCompletion) {
  const Fixture f;
  const auto items = complete_in_scope(f.table, 5, f.api);
  // The seven global functions come first, then the visible locals in table order, which puts self
  // at index 9 (7 functions, M, p) and plain at 12.
  EXPECT_EQ(labels(items),
            (std::vector<std::string>{"print", "tostring", "tonumber", "type", "ipairs", "pairs",
                                      "assert", "M", "p", "self", "frame", "d", "plain"}));
  EXPECT_EQ(items[9].signature, "self: M");
  EXPECT_EQ(items[9].kind, CompletionKind::Local);
  EXPECT_EQ(items[12].signature, "plain");
  // Past the end of apply its parameters are gone; plain locals are visible everywhere.
  EXPECT_EQ(labels(complete_in_scope(f.table, 8, f.api)),
            (std::vector<std::string>{"print", "tostring", "tonumber", "type", "ipairs", "pairs",
                                      "assert", "M", "p", "d", "plain"}));
}

TEST(CompletionTest, Ranking) {
  std::vector<CompletionItem> base;
  for (const auto* label : {"clamp", "copy", "clone"})
    base.push_back(completion_for_namespace(label));

  auto items = base;
  // copy is removed because it has no 'l'; the two left both start with "cl".
  rank_completions(items, "cl");
  EXPECT_EQ(labels(items), (std::vector<std::string>{"clamp", "clone"}));
  EXPECT_EQ(items[0].rank, CompletionRank::prefix);

  items = base;
  // Matching ignores case. No label starts with "cp", but both copy and clamp contain c and later
  // p; clone has no p and is removed. The shorter copy moves ahead of clamp.
  rank_completions(items, "CP");
  EXPECT_EQ(labels(items), (std::vector<std::string>{"copy", "clamp"}));
  EXPECT_EQ(items[0].rank, CompletionRank::subsequence);
  EXPECT_EQ(items[1].rank, CompletionRank::subsequence);

  items = base;
  // An empty query removes nothing and counts as a prefix of each label; the given order stays,
  // with no sorting by length.
  rank_completions(items, "");
  EXPECT_EQ(labels(items), (std::vector<std::string>{"clamp", "copy", "clone"}));
  for (const auto& item : items) EXPECT_EQ(item.rank, CompletionRank::prefix);

  items = base;
  items.push_back(completion_for_namespace(""));
  items.push_back(completion_for_namespace("Cx"));
  // The empty label is dropped. All others are prefix matches, sorted by length: Cx (2), copy (4),
  // then clamp and clone (5 each) in their former order.
  rank_completions(items, "c");
  EXPECT_EQ(labels(items), (std::vector<std::string>{"Cx", "copy", "clamp", "clone"}));

  items = base;
  // An item whose label is already present is not added again.
  add_unique_completion(items, completion_for_namespace("copy"));
  EXPECT_EQ(items.size(), 3u);
}

TEST(CompletionTest, ExpressionBefore) {
  // The offset is the cursor, here the end of the text; walking back stops at the space before
  // frame.
  EXPECT_EQ(expression_before("  x = frame.echoes", 18), "frame.echoes");
  // Blanks before the cursor are skipped, and ':' is normalised to '.'.
  EXPECT_EQ(expression_before("obj:method \t", 12), "obj.method");
  EXPECT_EQ(expression_before("f(a, ", 5), "");
  // An offset past the end is cut back to the text length, unlike in find_call_signature, which
  // finds nothing then.
  EXPECT_EQ(expression_before("abc", 99), "abc");
}

TEST(CompletionTest, SignatureHelp) {
  const Fixture f;
  std::int32_t active = -1;
  const std::string fill = "kv.buffer.fill(frame.distances, 0)";
  // The active argument is the number of commas between the open parenthesis and the cursor: one
  // here, just after the comma, and none at offset 15, directly after the parenthesis.
  const auto* fn = find_call_signature(fill, fill.find(',') + 1, f.table, f.api, f.schema, &active);
  EXPECT_EQ(fn, f.api.find_function("kv.buffer.fill"));
  EXPECT_EQ(active, 1);
  EXPECT_EQ(find_call_signature(fill, 15, f.table, f.api, f.schema, &active), fn);
  EXPECT_EQ(active, 0);

  // The comma inside the braces belongs to the table, so only the commas after `a` and after the
  // closing brace count, giving 2.
  const std::string max = "x = math.max(a, {1, 2}, b";
  EXPECT_EQ(find_call_signature(max, max.size(), f.table, f.api, f.schema, &active),
            f.api.find_function("math.max"));
  EXPECT_EQ(active, 2);

  // Brackets and commas inside either kind of quotes are ignored; otherwise the unclosed "(" and
  // "[" in the format would hide the real call.
  const std::string quoted = "string.format(\"(%d, [%s]\", 'a,)', n";
  EXPECT_EQ(find_call_signature(quoted, quoted.size(), f.table, f.api, f.schema, &active),
            f.api.find_function("string.format"));
  EXPECT_EQ(active, 2);

  // The inner call is already closed, so its parentheses are skipped and the cursor belongs to
  // print.
  const std::string nested = "print(math.abs(x), ";
  EXPECT_EQ(find_call_signature(nested, nested.size(), f.table, f.api, f.schema, &active),
            f.api.find_function("print"));
  EXPECT_EQ(active, 1);

  // Through the member scope: a local buffer's method and the echo accessors.
  const std::string echoes = "frame.echoes:distance(1, ";
  EXPECT_EQ(find_call_signature(echoes, echoes.size(), f.table, f.api, f.schema, &active),
            f.api.find_function("kv_echoes.distance"));
  EXPECT_EQ(active, 1);

  // The preset 7 shows that a failed lookup still writes 0 to the output.
  active = 7;
  EXPECT_EQ(find_call_signature(fill, fill.size() + 1, f.table, f.api, f.schema, &active), nullptr);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(find_call_signature("unknown(1, ", 11, f.table, f.api, f.schema, &active), nullptr);
  // These fail in different ways: no name before the parenthesis, a call already closed before the
  // cursor, and a known scope without such a function. The last call also shows that the output
  // pointer may be left out.
  EXPECT_EQ(find_call_signature("(1, ", 4, f.table, f.api, f.schema, &active), nullptr);
  EXPECT_EQ(find_call_signature("print(x)", 8, f.table, f.api, f.schema, &active), nullptr);
  EXPECT_EQ(find_call_signature("frame.nope(", 11, f.table, f.api, f.schema), nullptr);
}

TEST(CompletionTest, Hover) {
  const Fixture f;
  const auto clone = hover_info("kv.buffer.clone", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->title, "clone(b: kv_buffer) -> kv_buffer");
  EXPECT_EQ(clone->documentation,
            "Allocate a new buffer that is a copy of `b`. Length and element type match.");
  EXPECT_EQ(clone->kind, CompletionKind::Function);

  // Inside apply the parameter named frame wins over the class of that name, so the kind is Local;
  // the title reads as name, then type.
  const auto frame = hover_info("frame", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->title, "frame: frame");
  EXPECT_EQ(frame->kind, CompletionKind::Local);

  const auto plain = hover_info("plain", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->title, "plain");

  const auto count = hover_info("frame.echoes:count", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->title, "count(step: integer) -> integer");

  // Hover shows the alias as the scanner recorded it, not the kv_buffer type it leads to.
  const auto steps = hover_info("d", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->title, "d: frame.distances");

  // p is first replaced by M.params, after which window is looked up in the schema.
  const auto window = hover_info("p.window", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Window: int");
  EXPECT_EQ(window->documentation, "Window");

  const auto pi = hover_info("math.pi", f.table, 5, f.api, f.schema);
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->title, "pi: number");
  EXPECT_EQ(pi->documentation, "");

  // An unknown name, an empty expression and a chain with nothing after its dot all give no
  // result.
  EXPECT_FALSE(hover_info("nowhere", f.table, 5, f.api, f.schema));
  EXPECT_FALSE(hover_info("", f.table, 5, f.api, f.schema));
  EXPECT_FALSE(hover_info("frame.", f.table, 5, f.api, f.schema));
}

}  // namespace
}  // namespace kv::lua
