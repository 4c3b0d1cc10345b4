// The Cloud Check pane with real widgets offscreen, over a real history in a temporary folder and
// the real Cloud Check client talking to the site peer on the loopback HTTPS server: what a
// submission sends (and what it never sends), the waiting state and its generations (a stale
// answer changes nothing on screen; a late success only adds its row), the result card, the
// failure statuses and the gate.
#include "tests/ui/main/CloudCheckTestHost.h"

namespace gw::cloudchecktest {
namespace {

// MARK: Submitting

TEST(CloudCheckPaneText, SchemeIsAddedOnlyWhenTheTextHasNoSchemeSeparator) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("example.com/path?q=1"), QStringLiteral("https://example.com/path?q=1")},
        {QStringLiteral("  \nhttps://example.com/x \t\n"), QStringLiteral("https://example.com/x")},
        {QStringLiteral("HTTP://Example.com"), QStringLiteral("HTTP://Example.com")},
        {QStringLiteral("ftp://files.example"), QStringLiteral("ftp://files.example")},
        {QStringLiteral("git+ssh://host.example"), QStringLiteral("git+ssh://host.example")},
        // Any "://" in the text leaves it as it is; the client refuses what is not a web link.
        {QStringLiteral("example.com/?next=https://x.test"), QStringLiteral("example.com/?next=https://x.test")},
        {QStringLiteral("1http://example.com"), QStringLiteral("1http://example.com")},
        {QStringLiteral("://example.com"), QStringLiteral("://example.com")},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("https://mailto:someone@example.com")},
        {QStringLiteral(""), QString()},
        {QStringLiteral(" \n\t "), QString()},
    };
    for (const auto& [typed, sent] : cases) EXPECT_EQ(gw::CloudCheckPane::submittedText(typed), sent) << typed.toStdString();
}

TEST_F(CloudCheckPane, ChecksThePastedLinksDomainAndShowsTheResult) {
    host.site.registerDomain("bigshop.com", {3, false, false});
    type(QStringLiteral("  bigshop.com/orders?id=42#x \n"));
    pane.submit();
    // Waiting: the field is locked, the button reads Cancel, the spinner turns.
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(pane.submitButton()->accessibleName(), QStringLiteral("Stop waiting for this Cloud Check"));
    EXPECT_TRUE(pane.submitButton()->isEnabled());
    EXPECT_TRUE(pane.spinner()->isAnimating());
    EXPECT_EQ(spoken.back().first, QStringLiteral("Checking in the Cloud…"));
    ASSERT_TRUE(spinUntil([&] { return !pane.isRunning(); }));

    ASSERT_EQ(host.submitted, std::vector<std::string>{"https://bigshop.com/orders?id=42#x"});
    EXPECT_EQ(host.recorded, std::vector<bool>{true});
    EXPECT_EQ(sentDomains(), std::vector<std::string>{"bigshop.com"});
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_EQ(pane.submitButton()->accessibleName(), QStringLiteral("Check this link’s public domain"));
    EXPECT_FALSE(pane.spinner()->isAnimating());
    EXPECT_FALSE(pane.resultCard()->isHidden());
    ASSERT_EQ(pane.resultTexts().size(), 5);
    EXPECT_EQ(pane.resultTexts()[0], QStringLiteral("What Cloud Check found"));
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: bigshop.com"));
    EXPECT_EQ(pane.resultTexts()[2], QStringLiteral("The domain was registered 3 days ago."));
    EXPECT_FALSE(statusShown());
    EXPECT_EQ(spoken.back().first, QStringLiteral("Cloud Check finished"));
    // Recorded by the application, then shown among the past checks.
    ASSERT_EQ(pane.historyRows().size(), 1u);
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "bigshop.com");
}

TEST_F(CloudCheckPane, EmptyTextAsksForALinkAndSendsNothing) {
    for (const QString& typed : {QString(), QStringLiteral("  \n\t ")}) {
        type(typed);
        pane.submit();
        EXPECT_FALSE(pane.isRunning());
        EXPECT_TRUE(statusShown());
        EXPECT_EQ(status(), QStringLiteral("Enter a link to check."));
        EXPECT_EQ(pane.statusLabel()->text().runs().front().color, Theme::danger);
        EXPECT_TRUE(pane.updateButton()->isHidden());
    }
    EXPECT_TRUE(host.submitted.empty());
    EXPECT_EQ(host.site.requestCount(), 0u);
}

TEST_F(CloudCheckPane, TextWithoutARegistrableDomainIsRefusedWithoutARequest) {
    for (const QString& typed : {QStringLiteral("localhost/admin"), QStringLiteral("192.168.1.10/login"),
                                 QStringLiteral("ftp://files.example.com/x"), QStringLiteral("com")}) {
        type(typed);
        submitAndWait();
        EXPECT_FALSE(pane.isRunning());
        EXPECT_EQ(status(), QStringLiteral("Glintwatch could not safely reduce this link to a public registrable "
                                           "domain, so nothing was sent."))
            << typed.toStdString();
        EXPECT_TRUE(pane.submitField()->isEnabled());
    }
    EXPECT_EQ(host.site.requestCount(), 0u);
    EXPECT_TRUE(pane.historyRows().empty());
}

TEST_F(CloudCheckPane, TextWithASchemeSeparatorAnywhereGoesAsTyped) {
    host.site.registerDomain("example.com", {4000, false, false});
    type(QStringLiteral("example.com/?next=https://x.test"));
    submitAndWait();
    // "://" in the text: no "https://" is put in front, and the text is no web link of its own.
    EXPECT_EQ(host.submitted, std::vector<std::string>{"example.com/?next=https://x.test"});
    EXPECT_TRUE(sentDomains().empty());
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_EQ(status(), QStringLiteral("Glintwatch could not safely reduce this link to a public registrable "
                                       "domain, so nothing was sent."));
}

// MARK: Generations

TEST_F(CloudCheckPane, StaleCompletionChangesNothing) {
    host.holdAnswers = true;
    host.site.registerDomain("first.com", {10, false, false});
    host.site.registerDomain("second.com", {2000, false, false});
    type(QStringLiteral("first.com"));
    pane.submit();
    pane.submit();  // Cancel: stop waiting
    EXPECT_FALSE(pane.isRunning());
    type(QStringLiteral("second.com"));
    pane.submit();
    ASSERT_TRUE(spinUntil([&] { return host.held.size() == 2; }));
    // Whichever arrived first, the first submission's answer is released first.
    const std::size_t first = host.held[0].linkText == "https://first.com" ? 0 : 1;
    host.release(first);
    QApplication::processEvents();
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_FALSE(statusShown());
    // Not waited for any more: ignored, not recorded.
    EXPECT_TRUE(pane.historyRows().empty());

    host.release(0);
    EXPECT_FALSE(pane.isRunning());
    EXPECT_FALSE(pane.resultCard()->isHidden());
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: second.com"));
    EXPECT_EQ(pane.resultTexts()[2], QStringLiteral("The domain was registered 2,000 days ago."));
    EXPECT_EQ(pane.historyRows().size(), 1u);
}

TEST_F(CloudCheckPane, StoppedWaitingIgnoresTheLateAnswer) {
    host.holdAnswers = true;
    host.site.registerDomain("late.com", {10, false, false});
    type(QStringLiteral("late.com"));
    pane.submit();
    const std::uint64_t submitted = pane.flight();
    pane.submit();
    EXPECT_EQ(pane.flight(), submitted + 1);
    EXPECT_FALSE(pane.isRunning());
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_FALSE(pane.spinner()->isAnimating());
    const QString stopped =
        QStringLiteral("Stopped waiting for Cloud Check. An answer that arrives now is ignored.");
    EXPECT_EQ(status(), stopped);
    EXPECT_EQ(pane.statusLabel()->text().runs().front().color, Theme::inkSoft);
    // Stopping sends nothing more.
    EXPECT_EQ(host.submitted.size(), 1u);

    ASSERT_TRUE(spinUntil([&] { return host.held.size() == 1; }));
    host.release(0);
    QApplication::processEvents();
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_EQ(status(), stopped);
    EXPECT_TRUE(pane.historyRows().empty()) << "the late answer is ignored, not recorded";
    EXPECT_TRUE(host.activity().entries().empty());
}

TEST_F(CloudCheckPane, ANewSubmissionHidesTheLastAnswerAndStatus) {
    host.scripted = resultAnswer("one.com", 5, {"Note."});
    type(QStringLiteral("one.com"));
    pane.submit();
    EXPECT_FALSE(pane.resultCard()->isHidden());
    host.scripted.reset();
    host.holdAnswers = true;
    type(QStringLiteral("two.com"));
    pane.submit();
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_FALSE(statusShown());
    // A refresh while waiting keeps the waiting state.
    pane.refresh();
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
}

// MARK: Result card

TEST_F(CloudCheckPane, TheAgeLineAndOneRowPerNote) {
    // The English table holds the singular form.
    const std::filesystem::path tables = std::filesystem::path(GW_SHARE_DIR) / "translations";
    ASSERT_TRUE(std::filesystem::exists(tables / "glintwatch_en.qm")) << "build gw_translations first";
    L10n::install(tables, "en");
    struct Case {
        std::optional<int> age;
        QString line;
    };
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral("How old the domain is could not be determined.")},
        {0, QStringLiteral("The domain was registered today.")},
        {1, QStringLiteral("The domain was registered 1 day ago.")},
        {365, QStringLiteral("The domain was registered 365 days ago.")},
    };
    for (const Case& item : cases) {
        host.scripted = resultAnswer("age.com", item.age, {"A.", "B.", "C."});
        type(QStringLiteral("age.com"));
        pane.submit();
        ASSERT_EQ(pane.resultTexts().size(), 6);
        EXPECT_EQ(pane.resultTexts()[2], item.line);
        EXPECT_EQ(pane.resultTexts().mid(3), (QStringList{"A.", "B.", "C."}));
    }
    settle();
    // Three notes: three info rows after the age row, nothing left of earlier answers.
    EXPECT_EQ(pane.resultCard()->findChildren<SelectableText*>().size(), 1);
}

TEST_F(CloudCheckPane, ServerTextIsShownLiterally) {
    host.scripted = resultAnswer("<b>x</b>.com", 3, {"<b>bold</b> \u202Etxt.exe\nnext line"});
    type(QStringLiteral("whatever.com"));
    pane.submit();
    ASSERT_EQ(pane.resultTexts().size(), 4);
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: <b>x</b>.com"));
    EXPECT_EQ(pane.resultTexts()[3], QStringLiteral("<b>bold</b> <U+202E>txt.exe\u240Anext line"));
    auto* domain = pane.resultCard()->findChild<SelectableText*>(QStringLiteral("cloudCheckResultDomain"));
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->toPlainText(), QStringLiteral("Public registrable domain: <b>x</b>.com"));
    bool found = false;
    for (AttributedLabel* label : pane.resultCard()->findChildren<AttributedLabel*>()) {
        if (label->plainText() == pane.resultTexts()[3]) found = true;
    }
    EXPECT_TRUE(found);
}

// MARK: Failures and the gate

struct CloudCheckPaneWithUpdater : CloudCheckPane {
    CloudCheckPaneWithUpdater() : CloudCheckPane(30, true) {}
};

TEST_F(CloudCheckPane, FailuresShowTheirStatusAndLeaveThePaneIdle) {
    host.site.registerDomain("down.com", {10, false, false});
    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return SitePeer::errorReply(503, "unavailable", "Try later.");
    });
    type(QStringLiteral("down.com"));
    submitAndWait();
    EXPECT_EQ(status(), QStringLiteral("Cloud Check needs the server and it isn’t reachable. Check your connection "
                                       "and try again."));
    EXPECT_TRUE(pane.updateButton()->isHidden());
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(spoken.back().second, Announcer::highPriority);

    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return jsonBody(R"({"ok":true})");
    });
    submitAndWait();
    EXPECT_EQ(status(), QStringLiteral("Cloud Check answered in a form this version doesn’t understand. Check for "
                                       "updates and try again."));
    // No updater in this copy: the text alone.
    EXPECT_TRUE(pane.updateButton()->isHidden());
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_TRUE(pane.historyRows().empty());
}

TEST_F(CloudCheckPaneWithUpdater, AnAnswerNotUnderstoodOffersCheckForUpdates) {
    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return jsonBody(R"({"ok":true,"surprise":1})");
    });
    type(QStringLiteral("odd.com"));
    submitAndWait();
    ASSERT_FALSE(pane.updateButton()->isHidden());
    pane.updateButton()->click();
    EXPECT_EQ(host.updateChecks, 1);
    // Another failure takes the offer away again.
    type(QStringLiteral("localhost"));
    submitAndWait();
    EXPECT_TRUE(pane.updateButton()->isHidden());
}

TEST_F(CloudCheckPane, TheGateReplacesTheSubmitRow) {
    EXPECT_FALSE(pane.gate());
    EXPECT_FALSE(pane.submitRow()->isHidden());
    EXPECT_TRUE(pane.gateCard()->isHidden());

    host.availability = CloudCheckPaneAvailability::needsSetup;
    pane.refresh();
    EXPECT_TRUE(pane.submitRow()->isHidden());
    EXPECT_FALSE(pane.gateCard()->isHidden());
    EXPECT_EQ(pane.gateMessage()->plainText(),
              QStringLiteral("Finish setup and accept the network disclosure before using this online service."));
    EXPECT_FALSE(pane.gateSetupButton()->isHidden());
    pane.gateSetupButton()->click();
    EXPECT_EQ(host.onboardings, 1);

    host.availability = CloudCheckPaneAvailability::disabledByPolicy;
    pane.refresh();
    EXPECT_EQ(pane.gateMessage()->plainText(), QStringLiteral("Cloud Check is disabled by your organization."));
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());

    host.availability = CloudCheckPaneAvailability::noServer;
    pane.refresh();
    EXPECT_FALSE(pane.gateCard()->isHidden());
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());

    // Accepted and published: the window refreshes the pane and the gate goes.
    host.availability = CloudCheckPaneAvailability::available;
    pane.refresh();
    EXPECT_FALSE(pane.submitRow()->isHidden());
    EXPECT_TRUE(pane.gateCard()->isHidden());
}

TEST_F(CloudCheckPane, TheApplicationsRefusalBecomesTheGate) {
    host.refusal = "Cloud Check is disabled by your organization.";
    type(QStringLiteral("example.com"));
    pane.submit();
    EXPECT_FALSE(pane.isRunning());
    EXPECT_TRUE(pane.submitRow()->isHidden());
    EXPECT_EQ(pane.gateMessage()->plainText(), QStringLiteral("Cloud Check is disabled by your organization."));
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());
    EXPECT_FALSE(statusShown());
    EXPECT_EQ(spoken.back(), std::make_pair(QStringLiteral("Cloud Check is disabled by your organization."),
                                            Announcer::highPriority));
    EXPECT_EQ(host.site.requestCount(), 0u);
}

TEST_F(CloudCheckPane, WithoutAHostNothingHappens) {
    gw::CloudCheckPane alone;
    alone.submitField()->setText(QStringLiteral("example.com"));
    alone.submit();
    alone.refresh();
    alone.finishSetup();
    alone.checkForUpdates();
    EXPECT_FALSE(alone.isRunning());
    EXPECT_TRUE(alone.statusRow()->isHidden());
    EXPECT_EQ(host.site.requestCount(), 0u);
}


}  // namespace
}  // namespace gw::cloudchecktest
