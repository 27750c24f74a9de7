// The plug-in's view of the host: error records turned into exceptions, object holders, and the
// call block.

#include <gtest/gtest.h>
#include <cstddef>
#include <type_traits>

#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"

namespace {

class Wrappers : public ::testing::Test {
protected:
    // Each test starts from a freshly reset host instance, so values and registrations made by an
    // earlier test are not seen here.
    void SetUp() override { hostsim::Host::Instance().Reset(); }
    // Injected failures are cleared after each test, so a FailCall whose count a test did not use
    // up cannot fail a call in the next test.
    void TearDown() override { hostsim::Host::ClearFailures(); }
};

}  // namespace

TEST_F(Wrappers, ErrorCodesRaiseTheirExceptions) {
    fmx::TextHolder text;
    struct Case {
        int32_t code;
        int raised;  // 0 none, 1 out of memory, 2 host exception
    };
    // Each case injects one failure of FM_Text_GetSize with the given code. Code 1 must surface as
    // OutOfMemory, code 2 as a HostException carrying 2, and codes 3 and -1 must raise nothing at
    // all.
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{-1, 0}}) {
        // The last argument is how many calls fail; with 1 only the next GetSize fails.
        hostsim::Host::FailCall("FM_Text_GetSize", c.code, 1);
        int raised = 0;
        try {
            text->GetSize();
        } catch (const fmx::OutOfMemory&) {
            raised = 1;
        } catch (const fmx::HostException& e) {
            raised = 2;
            EXPECT_EQ(e.Code(), 2);
        }
        EXPECT_EQ(raised, c.raised) << "code " << c.code;
    }
    EXPECT_EQ(text->GetSize(), 0u);  // one failure each: the call works again

    // Two failures are queued, so the first two AssignUnicode calls throw and the third stores the
    // one-unit text.
    hostsim::Host::FailCall("FM_Text_AssignUnicode", 2, 2);
    EXPECT_THROW(text->AssignUnicode(u"a"), fmx::HostException);
    EXPECT_THROW(text->AssignUnicode(u"a"), fmx::HostException);
    text->AssignUnicode(u"a");
    EXPECT_EQ(text->GetSize(), 1u);
}

TEST_F(Wrappers, HoldersOwnTheirObjects) {
    hostsim::Host::FailCall("FM_Data_Constructor1", 1, 1);
    // A failing constructor call surfaces when the holder is built, so a holder is never left
    // without its object.
    EXPECT_THROW(fmx::DataHolder(), fmx::OutOfMemory);
    // A constructor that answers no object with an ignored code still raises rather than hand out null.
    hostsim::Host::FailCall("FM_Locale_Constructor1", 7, 1);
    EXPECT_THROW(fmx::LocaleHolder(1), fmx::HostException);

    fmx::TextHolder a;
    a->AssignUnicode(u"moved");
    // Moving hands the object over: the source holder then holds null and the target holds the
    // five-unit text. Holders can only be moved, never copied, and reset releases the object and
    // leaves null.
    fmx::TextHolder b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b->GetSize(), 5u);
    b.reset();
    EXPECT_EQ(b.get(), nullptr);
    static_assert(!std::is_copy_constructible_v<fmx::TextHolder>);
}

TEST_F(Wrappers, CallBlockFieldsInOrderWithAddressesPointerSized) {
    using fmx::CallBlock;
    // These checks pin the call block's field order and sizes at compile time: the address fields
    // are pointer-sized, apiVersion has 2 bytes and parm3 has 4. A layout change fails the build
    // instead of failing when the block is passed across.
    static_assert(offsetof(CallBlock, apiVersion) < offsetof(CallBlock, whichCall));
    static_assert(offsetof(CallBlock, whichCall) < offsetof(CallBlock, parm1));
    static_assert(offsetof(CallBlock, parm1) < offsetof(CallBlock, parm2));
    static_assert(offsetof(CallBlock, parm2) < offsetof(CallBlock, parm3));
    static_assert(offsetof(CallBlock, parm3) < offsetof(CallBlock, result));
    static_assert(offsetof(CallBlock, result) < offsetof(CallBlock, startScript));
    static_assert(offsetof(CallBlock, startScript) < offsetof(CallBlock, currentEnv));
    static_assert(sizeof(CallBlock::parm2) == sizeof(void*) && sizeof(CallBlock::result) == sizeof(void*));
    static_assert(sizeof(CallBlock::apiVersion) == 2 && sizeof(CallBlock::parm3) == 4);

    // The block's call-backs reach the host: a filled environment evaluates.
    CallBlock block{};
    // The block is zero-initialised and given only the current-environment call-back. Calling it
    // through the block fills the environment, which Evaluate needs before it will answer 0.
    block.currentEnv = &hostsim::Host::CurrentEnvironment;
    fmx::ExprEnvHolder environment;
    ASSERT_EQ(block.currentEnv(environment.get()), 0);
    fmx::TextHolder expression;
    expression->Assign("Get(FilePath)");
    fmx::DataHolder result;
    ASSERT_EQ(environment->Evaluate(*expression, *result), 0);
    EXPECT_GT(result->GetAsText().GetSize(), 0u);
}
