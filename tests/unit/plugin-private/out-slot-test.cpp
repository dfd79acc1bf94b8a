/* The out-parameter slot (unique_gout_ptr, error_slot): every out() hands an
 * empty slot and releases what an earlier call stored; the slot releases
 * what it holds when it goes out of scope. */
#include "plugin-private.h"

#include <gtest/gtest.h>

#include "test-log.h"

namespace {

/* An object whose releases are counted. */
struct Counted {
  int id;
};
int released = 0;
int last_released_id = 0;

void
counted_free (Counted *counted)
{
  released++;
  last_released_id = counted->id;
  delete counted;
}

}  // namespace

PLUGIN_DEFINE_GPTR_DELETER (Counted, counted_free);

namespace {

class OutSlotTest : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    released = 0;
    last_released_id = 0;
  }
};

TEST_F (OutSlotTest, SecondOutReleasesWhatTheFirstCallStoredAndHandsAnEmptySlot)
{
  {
    unique_gout_ptr<Counted> slot;
    EXPECT_FALSE (slot);
    *slot.out () = new Counted{1};
    EXPECT_TRUE (slot);
    EXPECT_EQ (released, 0);

    Counted **again = slot.out ();
    EXPECT_EQ (*again, nullptr) << "a second call got a filled slot";
    EXPECT_EQ (released, 1);
    EXPECT_EQ (last_released_id, 1);
    EXPECT_FALSE (slot);

    *again = new Counted{2};
    EXPECT_EQ (slot.get ()->id, 2);
    EXPECT_EQ (released, 1);
  }
  /* Out of scope: the second object goes too, and nothing twice. */
  EXPECT_EQ (released, 2);
  EXPECT_EQ (last_released_id, 2);
}

TEST_F (OutSlotTest, OutOfAnEmptySlotReleasesNothing)
{
  {
    unique_gout_ptr<Counted> slot;
    EXPECT_EQ (*slot.out (), nullptr);
    EXPECT_EQ (*slot.out (), nullptr);
  }
  EXPECT_EQ (released, 0);
}

/* An error slot that served a failed call serves the next one: GLib sets
 * the second error without its warning about an error set over another,
 * and the slot holds the second one. */
TEST_F (OutSlotTest, ErrorSlotTakesASecondErrorWithoutGLibsWarning)
{
  error_slot error;
  g_set_error_literal (error.out (), G_FILE_ERROR, G_FILE_ERROR_FAILED, "first");
  ASSERT_TRUE (error);
  g_set_error_literal (error.out (), G_FILE_ERROR, G_FILE_ERROR_NOENT, "second");
  ASSERT_TRUE (error);
  EXPECT_TRUE (g_error_matches (error.get (), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_STREQ (error->message, "second");
  EXPECT_TRUE (test_log::records ().empty ()) << "GLib logged about the slot";
}

}  // namespace
