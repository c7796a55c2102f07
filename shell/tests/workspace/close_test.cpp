// The close challenge, its intake of answers and its three triggers, on the headless backend.

#include "program.hpp"

#include "core/helpers.hpp"
#include "core/messages.hpp"
#include "core/service.hpp"
#include "workspace/close_challenge.hpp"
#include "workspace/close_triggers.hpp"
#include "workspace/messages.hpp"

using namespace sorvi_desktop;
using namespace workspace_testing;

namespace {

using Outcome = std::expected<void, Message>;

Outcome sentence(std::string_view text)
{
    return std::unexpected(Message(text));
}

bool control_visible(Program& program)
{
    auto control = program.backend->window("control");
    return control && control->visible && control->focused;
}

std::string answer_address(const std::string& nonce, std::string_view word)
{
    return "sorvi-desktop://close/" + nonce + "/" + std::string(word);
}

} // namespace

TEST(CloseChallenge, WaitsSixtySecondsOnTheMonotonicClock)
{
    EXPECT_EQ(CLOSE_CHALLENGE_LIMIT, std::chrono::seconds(60));
}

struct AnswerCase {
    const char* name;
    std::string_view word;
    Outcome outcome;
    bool window_stays;
};

TEST(CloseChallenge, MapsEachAnswerOfThePage)
{
    const AnswerCase cases[] = {
        { "allow", "allow", {}, false },
        { "busy", "busy", sentence(messages::close_busy), true },
        { "cancel", "cancel", sentence(messages::close_refused), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto asked = program.start(confirm_workspace_close(program.app()));
        ASSERT_TRUE(program.answer(1, c.word));
        EXPECT_EQ(Program::result(asked), c.outcome);
        EXPECT_TRUE(program.state().close_challenge.empty());
        EXPECT_EQ(program.backend->window("workspace").has_value(), c.window_stays);
        // The destruction raised no close request: nothing asked the page again.
        EXPECT_EQ(program.page->questions(), 1u);
    }
}

TEST(CloseChallenge, TheIntakeTakesOnlyAnExactAnswerToTheStoredNonce)
{
    Program program;
    ASSERT_EQ(program.open(), Outcome {});
    auto asked = program.start(
        confirm_workspace_close(program.app(), moldura::testing::scaled(std::chrono::seconds(30))));
    auto nonce = program.page->question(1);
    ASSERT_TRUE(nonce);
    auto changed = *nonce;
    changed[5] = changed[5] == 'A' ? 'B' : 'A';
    const std::string wrong[] = {
        "sorvi-desktop://close/" + *nonce + "/allow/",
        "sorvi-desktop://close/" + *nonce + "/ALLOW",
        "sorvi-desktop://close/" + *nonce + "/%61llow",
        "sorvi-desktop://close/" + *nonce + "/",
        "sorvi-desktop://close/" + *nonce,
        "sorvi-desktop://close/" + *nonce + "//allow",
        "sorvi-desktop://close/x/" + *nonce + "/allow",
        answer_address(nonce->substr(1), "allow"),
        answer_address(*nonce + "A", "allow"),
        answer_address(changed, "allow"),
        "sorvi-desktop://CLOSE/" + *nonce + "/allow",
    };
    for (const auto& address : wrong) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(program.backend->page_navigates("workspace", address));
        EXPECT_FALSE(program.state().close_challenge.empty());
    }
    EXPECT_EQ(asked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // More than one "/" before the nonce, and a query and a fragment after the word, still count.
    EXPECT_FALSE(
        program.backend->page_navigates("workspace", "sorvi-desktop://close///" + *nonce + "/busy?x=1#y"));
    EXPECT_EQ(Program::result(asked), sentence(messages::close_busy));
    // The first accepted answer emptied the slot: a second one finds nothing.
    EXPECT_FALSE(program.backend->page_navigates("workspace", answer_address(*nonce, "allow")));
    EXPECT_TRUE(program.backend->window("workspace").has_value());
    EXPECT_TRUE(program.sentences().empty());
}

TEST(CloseChallenge, EveryOtherOutcome)
{
    // No workspace: nothing asked, nothing stored.
    {
        Program program;
        auto asked = program.start(confirm_workspace_close(program.app()));
        EXPECT_EQ(Program::result(asked), Outcome {});
        EXPECT_EQ(program.page->questions(), 0u);
    }
    // No answer in time: the time-out sentence, and a late answer changes nothing.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto asked = program.start(confirm_workspace_close(program.app(), std::chrono::milliseconds(20)));
        auto nonce = program.page->question(1);
        EXPECT_EQ(Program::result(asked), sentence(messages::close_refused));
        EXPECT_TRUE(program.state().close_challenge.empty());
        program.backend->page_navigates("workspace", answer_address(*nonce, "allow"));
        EXPECT_TRUE(program.backend->window("workspace").has_value());
    }
    // A second challenge while one is stored fails at once; the first still gets its answer.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto first = program.start(confirm_workspace_close(program.app()));
        ASSERT_TRUE(program.page->question(1));
        auto second = program.start(confirm_workspace_close(program.app()));
        EXPECT_EQ(Program::result(second), sentence(messages::close_already_asked));
        ASSERT_TRUE(program.answer(1, "cancel"));
        EXPECT_EQ(Program::result(first), sentence(messages::close_refused));
        EXPECT_EQ(program.page->questions(), 1u);
    }
    // The question cannot be put to the page.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        program.backend->fail_next("eval", "workspace");
        auto asked = program.start(confirm_workspace_close(program.app()));
        EXPECT_EQ(Program::result(asked), sentence(messages::close_question_failed));
        EXPECT_TRUE(program.state().close_challenge.empty());
    }
    // The page allows, but the window cannot be destroyed.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        program.backend->fail_next("destroy", "workspace");
        auto asked = program.start(confirm_workspace_close(program.app()));
        ASSERT_TRUE(program.answer(1, "allow"));
        EXPECT_EQ(Program::result(asked), sentence(messages::close_failed));
        EXPECT_TRUE(program.state().close_challenge.empty());
        EXPECT_TRUE(program.backend->window("workspace").has_value());
    }
    // The channel closes without an answer (its sender dropped).
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto asked = program.start(confirm_workspace_close(program.app()));
        ASSERT_TRUE(program.page->question(1));
        program.state().close_challenge.take();
        EXPECT_EQ(Program::result(asked), sentence(messages::close_refused));
    }
}

TEST(WorkspaceClose, EveryCloseIsVetoedAndPutToThePage)
{
    const std::pair<std::string_view, bool> cases[]
        = { { "allow", true }, { "busy", false }, { "cancel", false } };
    for (const auto& [word, goes] : cases) {
        SCOPED_TRACE(word);
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        ASSERT_FALSE(program.backend->window("control")->visible);
        program.backend->user_closes("workspace");
        ASSERT_TRUE(program.page->question(1));
        EXPECT_TRUE(program.backend->window("workspace").has_value());
        ASSERT_TRUE(program.answer(1, word));
        ASSERT_TRUE(program.backend->wait_until([&] { return control_visible(program); }));
        EXPECT_EQ(program.backend->window("workspace").has_value(), !goes);
        auto sentences = program.sentences();
        if (goes) {
            EXPECT_TRUE(sentences.empty());
        } else {
            EXPECT_EQ(sentences, std::vector<std::string> { std::string(messages::window_stays_open) });
        }
        // The program goes on with the control window alone.
        EXPECT_TRUE(program.backend->sync([] {}));
        EXPECT_EQ(program.exit_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
}

TEST(WorkspaceClose, ASecondCloseWhileThePageIsAskedShowsTheSentence)
{
    Program program;
    ASSERT_EQ(program.open(), Outcome {});
    program.backend->user_closes("workspace");
    ASSERT_TRUE(program.page->question(1));
    program.backend->user_closes("workspace");
    ASSERT_TRUE(program.backend->wait_until([&] { return control_visible(program); }));
    EXPECT_EQ(program.sentences(), std::vector<std::string> { std::string(messages::window_stays_open) });
    ASSERT_TRUE(program.answer(1, "allow"));
    EXPECT_TRUE(program.backend->wait_until([&] { return !program.app().window("workspace"); }));
}

TEST(QuitAfterConfirmation, ExitsWithCodeZeroOnlyOnceThePageLetsGo)
{
    {
        Program program;
        program.start(quit_after_confirmation(program.app()));
        EXPECT_EQ(program.exit_code(), 0);
    }
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto quit = program.start(quit_after_confirmation(program.app()));
        ASSERT_TRUE(program.answer(1, "busy"));
        ASSERT_EQ(quit.wait_for(usual_deadline()), std::future_status::ready);
        EXPECT_TRUE(control_visible(program));
        EXPECT_TRUE(program.sentences().empty());
        EXPECT_TRUE(program.backend->window("workspace").has_value());
        EXPECT_EQ(program.exit_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        program.start(quit_after_confirmation(program.app()));
        ASSERT_TRUE(program.answer(2, "allow"));
        EXPECT_EQ(program.exit_code(), 0);
    }
}

TEST(PrepareRestart, OneRestartAtATimeAndOnlyOnceThePageLetsGo)
{
    const std::string null_answer = R"({"ok":true,"value":null})";
    auto error = [](std::string_view text) { return json { { "ok", false }, { "error", text } }.dump(); };
    // No workspace: admitted at once, and the flag stays until cancel_restart.
    {
        Program program;
        EXPECT_EQ(program.call("control", "prepare_restart"), null_answer);
        EXPECT_TRUE(program.state().restart_in_progress);
        EXPECT_EQ(program.call("control", "prepare_restart"), error(messages::restart_under_way));
        EXPECT_TRUE(program.state().restart_in_progress);
        EXPECT_EQ(program.call("control", "cancel_restart"), null_answer);
        EXPECT_EQ(program.call("control", "prepare_restart"), null_answer);
        // While it is set no workspace opens.
        EXPECT_EQ(program.open(), sentence(messages::wait_for_update));
    }
    // With the workspace: the page's refusal clears the flag and is the command's error.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        auto reply = program.backend->page_sends("control", message("prepare_restart"));
        ASSERT_TRUE(program.page->question(1));
        // Overlapping: the flag admits one.
        EXPECT_EQ(program.call("control", "prepare_restart"), error(messages::restart_under_way));
        ASSERT_TRUE(program.answer(1, "busy"));
        ASSERT_EQ(reply.wait_for(usual_deadline()), std::future_status::ready);
        EXPECT_EQ(reply.get(), error(messages::close_busy));
        EXPECT_FALSE(program.state().restart_in_progress);

        auto admitted = program.backend->page_sends("control", message("prepare_restart"));
        ASSERT_TRUE(program.answer(2, "allow"));
        ASSERT_EQ(admitted.wait_for(usual_deadline()), std::future_status::ready);
        EXPECT_EQ(admitted.get(), null_answer);
        EXPECT_TRUE(program.state().restart_in_progress);
        EXPECT_FALSE(program.backend->window("workspace").has_value());
    }
    // A challenge already waiting: the wait sentence, and the flag cleared.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        program.backend->user_closes("workspace");
        ASSERT_TRUE(program.page->question(1));
        EXPECT_EQ(program.call("control", "prepare_restart"), error(messages::close_already_asked));
        EXPECT_FALSE(program.state().restart_in_progress);
    }
    // From the workspace window: refused before the flag is touched.
    {
        Program program;
        ASSERT_EQ(program.open(), Outcome {});
        program.backend->page_reports_address("workspace", std::string(SERVICE_ORIGIN) + "/app");
        EXPECT_EQ(program.call("workspace", "prepare_restart"), error(messages::belongs_to_control_window));
        EXPECT_FALSE(program.state().restart_in_progress);
        EXPECT_EQ(program.page->questions(), 0u);
    }
}
