/* The description of the library's operations (call-ops.h) against the
 * library's documented interface: each operation's name, symbol version,
 * arguments and result, and what the call record and the stand-in's control
 * interface answer about it. The symbols the built libraries define under
 * those versions are the abi suite's call-ops check. */
#include "call-record.h"
#include "ryn-control.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

namespace {

/* The interface as documented: name, symbol version, what the operation
 * does with the map or object it is handed, what it returns, whether its
 * last argument is an error slot, whether it names a channel. */
struct Documented {
  const char *name;
  const char *version;
  CallOpKind kind;
  CallOpReturns returns;
  bool fallible;
  bool channel;
};

const Documented kDocumented[] = {
  {"ryn_system_new", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_OBJECT, true, false},
  {"ryn_system_get_caps", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_OBJECT, true, false},
  {"ryn_map_new", "RYN_1.876", CALL_KIND_MAP_BUILDING, CALL_RETURNS_OBJECT, false, false},
  {"ryn_map_get_boolean", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_BOOLEAN, false, false},
  {"ryn_map_contains", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_BOOLEAN, false, false},
  {"ryn_map_set_uint32", "RYN_1.876", CALL_KIND_MAP_BUILDING, CALL_RETURNS_NOTHING, false, false},
  {"ryn_map_set_boolean", "RYN_1.876", CALL_KIND_MAP_BUILDING, CALL_RETURNS_NOTHING, false, false},
  {"ryn_map_set_string", "RYN_1.876", CALL_KIND_MAP_BUILDING, CALL_RETURNS_NOTHING, false, false},
  {"ryn_map_set_double", "RYN_1.876", CALL_KIND_MAP_BUILDING, CALL_RETURNS_NOTHING, false, false},
  {"ryn_channel_get", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_OBJECT, true, true},
  {"ryn_channel_get_id", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_UINT32, false, true},
  {"ryn_channel_set_settings", "RYN_1.876", CALL_KIND_APPLYING, CALL_RETURNS_BOOLEAN, true, true},
  {"ryn_channel_set_stream_profile", "RYN_1.876", CALL_KIND_APPLYING, CALL_RETURNS_BOOLEAN, true, true},
  {"ryn_mode_new", "RYN_1.876", CALL_KIND_OBJECT, CALL_RETURNS_OBJECT, true, false},
  {"ryn_mode_apply", "RYN_1.876", CALL_KIND_APPLYING, CALL_RETURNS_BOOLEAN, true, false},
  {"ryn_stream_set_limit", "RYN_6.6", CALL_KIND_APPLYING, CALL_RETURNS_BOOLEAN, true, false},
};

TEST (CallOps, EachOperationIsDescribedAsTheLibraryDocumentsIt)
{
  ASSERT_EQ (G_N_ELEMENTS (kDocumented), static_cast<gsize> (CALL_N_OPS));
  for (guint i = 0; i < CALL_N_OPS; i++) {
    const Documented &doc = kDocumented[i];
    const CallOp op = static_cast<CallOp> (i);
    SCOPED_TRACE (doc.name);
    EXPECT_STREQ (call_record_op_name (op), doc.name);
    EXPECT_STREQ (call_record_op_version (op), doc.version);
    EXPECT_EQ (call_record_op_kind (op), doc.kind);
    EXPECT_EQ (call_record_op_returns (op), doc.returns);
    EXPECT_EQ (call_record_op_is_fallible (op) != FALSE, doc.fallible);
    EXPECT_EQ (call_record_op_builds_map (op) != FALSE, doc.kind == CALL_KIND_MAP_BUILDING);
    EXPECT_EQ (call_record_op_applies_map (op) != FALSE, doc.kind == CALL_KIND_APPLYING);
    EXPECT_EQ (call_record_op_takes_channel (op) != FALSE, doc.channel);
    CallOp back = CALL_N_OPS;
    EXPECT_TRUE (call_record_op_from_name (doc.name, &back));
    EXPECT_EQ (back, op);

    /* The stand-in's control interface answers the same. */
    EXPECT_STREQ (ryn_control_op_name (op), doc.name);
    EXPECT_EQ (ryn_control_op_is_fallible (op) != FALSE, doc.fallible);
    back = CALL_N_OPS;
    EXPECT_TRUE (ryn_control_op_from_name (doc.name, &back));
    EXPECT_EQ (back, op);
  }
}

TEST (CallOps, OutOfRangeAndUnknownNamesAreNoOperation)
{
  const CallOp outside[] = {CALL_N_OPS, static_cast<CallOp> (CALL_N_OPS + 1)};
  for (CallOp op : outside) {
    SCOPED_TRACE (static_cast<int> (op));
    EXPECT_EQ (call_record_op_name (op), nullptr);
    EXPECT_EQ (call_record_op_version (op), nullptr);
    EXPECT_FALSE (call_record_op_is_fallible (op));
    EXPECT_FALSE (call_record_op_builds_map (op));
    EXPECT_FALSE (call_record_op_applies_map (op));
    EXPECT_FALSE (call_record_op_takes_channel (op));
  }
  const char *unknown[] = {"", "ryn_map", "ryn_map_new ", "RYN_MAP_NEW", "ryn_control_reset", "ryn_system_get_type"};
  for (const char *name : unknown) {
    SCOPED_TRACE (name);
    CallOp op = CALL_OP_MODE_APPLY;
    EXPECT_FALSE (call_record_op_from_name (name, &op));
    EXPECT_EQ (op, CALL_OP_MODE_APPLY);
  }
  EXPECT_FALSE (call_record_op_from_name (nullptr, nullptr));
}

/* The library header's declaration of each operation, read by the
 * compiler: what it returns and whether its last argument is an error
 * slot. */
template <typename Fn>
struct Signature;

template <typename R, typename... Args>
struct Signature<R (*) (Args...)> {
  static CallOpReturns
  returns ()
  {
    if (std::is_same<R, void>::value)
      return CALL_RETURNS_NOTHING;
    if (std::is_same<R, gboolean>::value)
      return CALL_RETURNS_BOOLEAN;
    if (std::is_same<R, guint32>::value)
      return CALL_RETURNS_UINT32;
    return std::is_pointer<R>::value ? CALL_RETURNS_OBJECT : static_cast<CallOpReturns> (-1);
  }
  static bool
  fallible ()
  {
    /* The last argument, or void when there is none. */
    using Last = typename std::tuple_element<sizeof... (Args), std::tuple<void, Args...>>::type;
    return std::is_same<Last, GError **>::value;
  }
};

TEST (CallOps, TheDescriptionMatchesTheLibraryHeader)
{
  struct Declared {
    const char *name;
    CallOpReturns returns;
    bool fallible;
  };
  const Declared declared[] = {
#define CALL_OP_DECLARED(ID, NAME, VERSION, KIND, RETURNS, FALLIBLE, CHANNEL) \
  {#NAME, Signature<decltype (&NAME)>::returns (), Signature<decltype (&NAME)>::fallible ()},
    CALL_OPS (CALL_OP_DECLARED)
#undef CALL_OP_DECLARED
  };
  ASSERT_EQ (G_N_ELEMENTS (declared), static_cast<gsize> (CALL_N_OPS));
  for (guint i = 0; i < CALL_N_OPS; i++) {
    const CallOp op = static_cast<CallOp> (i);
    SCOPED_TRACE (declared[i].name);
    EXPECT_STREQ (call_record_op_name (op), declared[i].name);
    EXPECT_EQ (call_record_op_returns (op), declared[i].returns);
    EXPECT_EQ (call_record_op_is_fallible (op) != FALSE, declared[i].fallible);
  }
}

}  // namespace
