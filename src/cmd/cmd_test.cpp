/*
 * Tests the command line through the stream-taking run overload, checking both the Outcome and
 * exactly what each stream received. Nearly every case goes through runWith, which puts a program
 * path in front of the arguments and resets the process-wide sp::DefaultConfig and sp::Port first,
 * so no case sees values left by an earlier one. Parsing cases then read the filled configuration.
 * Rejection cases compare the error stream with the usage taken from a --help run, since both
 * print the usage after a one-line first part. The command-name test calls run directly because it
 * varies or leaves out the program argument.
 */
#include "cmd/cmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sp/config.h"

namespace ostrane::cmd {
namespace {

// One run's Outcome together with everything written to the output and error streams, captured as
// texts for exact comparison.
struct Ran {
  Outcome outcome;
  std::string out;
  std::string err;
};

// Runs the command line from a clean configuration, as a fresh process would.
Ran runWith(std::vector<std::string> args, std::string program = "/usr/bin/ostrane-saml") {
  // The reset matters because run writes the configuration only when parsing and the word checks
  // succeed; after a help or a rejection the fields keep whatever they held, e.g. the help test
  // relies on BaseURLPath still being the empty Config default.
  sp::DefaultConfig = sp::Config{};
  sp::Port = 0;
  args.insert(args.begin(), std::move(program));
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome = run(args, out, err);
  return {outcome, out.str(), err.str()};
}

// Everything before the first newline; with no newline, find returns npos and substr keeps the
// whole string.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Everything after the first newline; with no newline, npos + 1 wraps to 0 and the whole string is
// returned.
std::string rest(const std::string& s) { return s.substr(s.find('\n') + 1); }

// Since runWith resets the configuration, the "/saml" checked here comes from the Values default
// in the command line code, not from Config; the empty NameID format and SSO initiation words pass
// both word checks.
TEST(CommandLine, NoOptionsGivesTheDefaults) {
  Ran r = runWith({});
  ASSERT_EQ(r.outcome, Outcome::kConfigured) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const sp::Config& c = sp::DefaultConfig;
  EXPECT_EQ(c.SP.BaseURLPath, "/saml");
  for (const std::string* text :
       {&c.IDP.MetadataURL, &c.IDP.MetadataPath, &c.IDP.EntityID, &c.IDP.SingleSignOnServiceURL,
        &c.IDP.SigningCertificate, &c.SP.EncryptionKey, &c.SP.EncryptionCertificate,
        &c.SP.NameIDFormat.word, &c.SSOInitiation.word}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_FALSE(c.Debug);
  EXPECT_FALSE(c.IDP.SingleSignOnPostBinding);
  EXPECT_EQ(sp::Port, 0);
}

// Mixes separate-argument and "=" forms and a bare switch, so each option's binding to its own
// field is checked at once.
TEST(CommandLine, EveryOptionFillsItsField) {
  Ran r = runWith({"--debug",
                   "--idp-metadata-path",
                   "/m.xml",
                   "--idp-metadata-url=https://i/m",
                   "--idp-entity-id",
                   "urn:idp",
                   "--idp-sso-url",
                   "https://i/sso",
                   "--idp-signing-cert-path",
                   "/idp.pem",
                   "--idp-post-binding",
                   "--sp-base-url-path",
                   "/auth",
                   "--sp-encryption-key-path",
                   "/k.pem",
                   "--sp-encryption-cert-path",
                   "/c.pem",
                   "--sp-name-id-format",
                   "transient",
                   "--sso-initiation",
                   "sp",
                   "--listen-port",
                   "8080"});
  ASSERT_EQ(r.outcome, Outcome::kConfigured) << r.err;
  const sp::Config& c = sp::DefaultConfig;
  EXPECT_TRUE(c.Debug);
  EXPECT_EQ(c.IDP.MetadataPath, "/m.xml");
  EXPECT_EQ(c.IDP.MetadataURL, "https://i/m");
  EXPECT_EQ(c.IDP.EntityID, "urn:idp");
  EXPECT_EQ(c.IDP.SingleSignOnServiceURL, "https://i/sso");
  EXPECT_EQ(c.IDP.SigningCertificate, "/idp.pem");
  EXPECT_TRUE(c.IDP.SingleSignOnPostBinding);
  EXPECT_EQ(c.SP.BaseURLPath, "/auth");
  EXPECT_EQ(c.SP.EncryptionKey, "/k.pem");
  EXPECT_EQ(c.SP.EncryptionCertificate, "/c.pem");
  EXPECT_EQ(c.SP.NameIDFormat.word, "transient");
  EXPECT_EQ(c.SSOInitiation.word, "sp");
  EXPECT_EQ(sp::Port, 8080);
}

TEST(CommandLine, TextValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string entityID;
    bool debug;
  };
  // "{}" is kept as text for a value option, while for a switch the same form is refused; after
  // "--" every argument is positional, so neither the entity ID nor --debug is set.
  const Case cases[] = {
      {{"--idp-entity-id", "x"}, "x", false},
      {{"--idp-entity-id=x"}, "x", false},
      {{"--idp-entity-id=a=b"}, "a=b", false},
      {{"--idp-entity-id", ""}, "", false},
      // An empty value joined by "=" is the empty text; the next argument stays an option.
      {{"--idp-entity-id=", "--debug"}, "", true},
      // The next argument is the value whatever it looks like.
      {{"--idp-entity-id", "--debug"}, "--debug", false},
      {{"--idp-entity-id", "--idp-entity-id=z"}, "--idp-entity-id=z", false},
      {{"--idp-entity-id", "-h"}, "-h", false},
      // Stored exactly as typed.
      {{"--idp-entity-id", "  Spaced\tOut  "}, "  Spaced\tOut  ", false},
      {{"--idp-entity-id={}"}, "{}", false},
      {{"--idp-entity-id", "[a,b]"}, "[a,b]", false},
      {{"--idp-entity-id", "\"quoted\""}, "\"quoted\"", false},
      // The last value wins.
      {{"--idp-entity-id=a", "--idp-entity-id", "b"}, "b", false},
      {{"--idp-entity-id=a", "--idp-entity-id="}, "", false},
      // Positional arguments are ignored, also after "--".
      {{"one", "--idp-entity-id", "x", "two"}, "x", false},
      {{"--", "--idp-entity-id=x", "--debug"}, "", false},
  };
  // SCOPED_TRACE adds the printed argument list to any failure, naming the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ran r = runWith(c.args);
    // ASSERT returns from the whole test body, so one failing case stops the remaining cases from
    // running.
    ASSERT_EQ(r.outcome, Outcome::kConfigured) << r.err;
    EXPECT_EQ(sp::DefaultConfig.IDP.EntityID, c.entityID);
    EXPECT_EQ(sp::DefaultConfig.Debug, c.debug);
  }
}

// The accepted words are exactly the twelve truth values, case as listed; when a switch repeats,
// the last occurrence counts, so "--debug=0 --debug" ends true.
TEST(CommandLine, SwitchForms) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  };
  const Case cases[] = {
      {{"--debug"}, true},
      {{"--debug=true"}, true},
      {{"--debug=True"}, true},
      {{"--debug=TRUE"}, true},
      {{"--debug=t"}, true},
      {{"--debug=T"}, true},
      {{"--debug=1"}, true},
      {{"--debug=false"}, false},
      {{"--debug=False"}, false},
      {{"--debug=FALSE"}, false},
      {{"--debug=f"}, false},
      {{"--debug=F"}, false},
      {{"--debug=0"}, false},
      {{"--debug", "--debug=0"}, false},
      {{"--debug=0", "--debug"}, true},
      // A truth value as a separate argument is a positional argument, not the switch's value.
      {{"--debug", "false"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ran r = runWith(c.args);
    ASSERT_EQ(r.outcome, Outcome::kConfigured) << r.err;
    EXPECT_EQ(sp::DefaultConfig.Debug, c.debug);
    // Setting --debug must leave the other switch at false, showing each switch writes only its
    // own field.
    EXPECT_FALSE(sp::DefaultConfig.IDP.SingleSignOnPostBinding);
  }
  // The second switch takes the same "=" forms; runWith's reset makes Debug false again for this
  // run.
  ASSERT_EQ(runWith({"--idp-post-binding=T"}).outcome, Outcome::kConfigured);
  EXPECT_TRUE(sp::DefaultConfig.IDP.SingleSignOnPostBinding);
  EXPECT_FALSE(sp::DefaultConfig.Debug);
}

// Each 8080 case is one value in another base: 0x1F90 is 4096 + 15*256 + 9*16 and octal 17620 is
// 4096 + 7*512 + 6*64 + 2*8. A leading 0 alone selects octal, so "00" parses its remaining "0";
// the single character "0" stays decimal. INT64_MIN is reachable only with a minus sign, because
// the magnitude 2^63 is within the limit only for negatives.
TEST(CommandLine, ListenPortForms) {
  struct Case {
    std::vector<std::string> args;
    int64_t port;
  };
  const Case cases[] = {
      {{"--listen-port=8080"}, 8080},
      {{"--listen-port", "+8080"}, 8080},
      {{"--listen-port=0x1F90"}, 8080},
      {{"--listen-port=0X1f90"}, 8080},
      {{"--listen-port=0o17620"}, 8080},
      {{"--listen-port=0O17620"}, 8080},
      {{"--listen-port=017620"}, 8080},
      {{"--listen-port=0b1111110010000"}, 8080},
      {{"--listen-port=0B1111110010000"}, 8080},
      {{"--listen-port=0"}, 0},
      {{"--listen-port=00"}, 0},
      {{"--listen-port", "-1"}, -1},
      {{"--listen-port=-0x10"}, -16},
      {{"--listen-port=9223372036854775807"}, INT64_MAX},
      {{"--listen-port=-9223372036854775808"}, INT64_MIN},
      {{"--listen-port=-0x8000000000000000"}, INT64_MIN},
      {{"--listen-port=1", "--listen-port=2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ran r = runWith(c.args);
    ASSERT_EQ(r.outcome, Outcome::kConfigured) << r.err;
    EXPECT_EQ(sp::Port, c.port);
  }
}

// Every rejected command line: "Error: " and a message naming the fault on the first line of the
// error stream, then the usage; nothing on the output stream.
TEST(CommandLine, RejectedCommandLines) {
  // Each case needs only a fragment of the message, since the full wording of CLI11's own errors
  // is not fixed by this code.
  struct Case {
    std::vector<std::string> args;
    std::string inMessage;  // a part of the message that names the fault
  };
  // "-debug" is refused because only arguments starting with two dashes are treated as options,
  // and a value option at the end with no next argument has no value. 9223372036854775808 is 2^63,
  // one above the positive limit; "08" and "0o8" use the digit 8 in octal; "0x" leaves no digits
  // once the prefix is removed; "--listen-port=" is split into the option and an empty argument,
  // and the empty text is no number. "--sp-base-url-path=" passes parsing and both word checks,
  // then fails the base path check.
  const Case cases[] = {
      {{"--no-such-option"}, "--no-such-option"},
      {{"-x"}, "-x"},
      {{"-debug"}, "-debug"},
      {{"--idp-entity-id"}, "--idp-entity-id"},
      {{"--listen-port"}, "--listen-port"},
      {{"--debug=yes"}, "\"yes\""},
      {{"--debug=on"}, "\"on\""},
      {{"--debug=enable"}, "\"enable\""},
      {{"--debug=2"}, "\"2\""},
      {{"--debug=tRUE"}, "\"tRUE\""},
      {{"--debug="}, "\"\""},
      {{"--debug={}"}, "\"{}\""},
      {{"--idp-post-binding=no"}, "\"no\""},
      // Each occurrence is checked, not only the last.
      {{"--debug=yes", "--debug"}, "\"yes\""},
      {{"--listen-port=zz", "--listen-port=1"}, "\"zz\""},
      {{"--listen-port=9223372036854775808"}, "\"9223372036854775808\""},
      {{"--listen-port=-9223372036854775809"}, "\"-9223372036854775809\""},
      {{"--listen-port=0x10000000000000000"}, "\"0x10000000000000000\""},
      {{"--listen-port=0x"}, "\"0x\""},
      {{"--listen-port=08"}, "\"08\""},
      {{"--listen-port=0b2"}, "\"0b2\""},
      {{"--listen-port=0o8"}, "\"0o8\""},
      {{"--listen-port=1_000"}, "\"1_000\""},
      {{"--listen-port= 1"}, "\" 1\""},
      {{"--listen-port=1.5"}, "\"1.5\""},
      {{"--listen-port=+-1"}, "\"+-1\""},
      {{"--listen-port="}, "\"\""},
      {{"--sp-base-url-path="}, "Base URL path must not be empty"},
  };
  // The help output's lines after the first, the description, equal what a rejection prints after
  // its "Error:" line; this holds only while every error message fits on one line.
  const std::string usage = rest(runWith({"--help"}).out);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ran r = runWith(c.args);
    EXPECT_EQ(r.outcome, Outcome::kFailed);
    EXPECT_EQ(r.out, "");
    // starts_with needs C++20; the first line holds "Error: " and the message, everything after it
    // must be the usage alone.
    EXPECT_TRUE(firstLine(r.err).starts_with("Error: ")) << r.err;
    EXPECT_NE(firstLine(r.err).find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(rest(r.err), usage);
  }
}

// The words are matched case-sensitively and without trimming, so "EmailAddress" and "transient "
// both fail while an empty word is accepted. Here the whole error stream is compared, since these
// messages come from the run step rather than CLI11.
TEST(CommandLine, WordChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // empty: accepted
  };
  const Case cases[] = {
      {{"--sp-name-id-format="}, ""},
      {{"--sp-name-id-format=unspecified"}, ""},
      {{"--sp-name-id-format=emailaddress"}, ""},
      {{"--sp-name-id-format=persistent"}, ""},
      {{"--sso-initiation=idp"}, ""},
      {{"--sso-initiation="}, ""},
      {{"--sp-name-id-format=EmailAddress"}, "Error: Unknown NameID Format option: EmailAddress"},
      {{"--sp-name-id-format", "transient "}, "Error: Unknown NameID Format option: transient "},
      {{"--sp-name-id-format", "\"<é>\""}, "Error: Unknown NameID Format option: \"<é>\""},
      {{"--sso-initiation=IDP"}, "Error: Unknown SSO Initiation option: IDP"},
      {{"--sso-initiation=both"}, "Error: Unknown SSO Initiation option: both"},
      // The NameID format is checked first; only its message is shown.
      {{"--sso-initiation=IDP", "--sp-name-id-format=Persistent"},
       "Error: Unknown NameID Format option: Persistent"},
      // The word checks come before the base path check.
      {{"--sp-base-url-path=", "--sso-initiation=SP"}, "Error: Unknown SSO Initiation option: SP"},
  };
  // Taken from a separate --help run, which resets the configuration before each case runs.
  const std::string usage = rest(runWith({"--help"}).out);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ran r = runWith(c.args);
    // An empty expected line means the word was accepted, so nothing may reach the error stream.
    if (c.firstLine.empty()) {
      EXPECT_EQ(r.outcome, Outcome::kConfigured) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.outcome, Outcome::kFailed);
      EXPECT_EQ(r.err, c.firstLine + "\n" + usage);
    }
    EXPECT_EQ(r.out, "");
  }
}

// The help flag wins wherever it stands: "--debug" before it only reaches the parsed values, and
// the run step that would copy them is skipped, so Debug and BaseURLPath keep the reset defaults.
TEST(CommandLine, HelpShowsDescriptionAndEveryOption) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    Ran r = runWith({"--debug", flag, "--idp-entity-id=x"}, "/opt/bin/saml-sp");
    EXPECT_EQ(r.outcome, Outcome::kHelpShown);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(firstLine(r.out), "Easily add SAML support by proxying requests via Unix socket.");
    // The run step did not happen.
    EXPECT_FALSE(sp::DefaultConfig.Debug);
    EXPECT_EQ(sp::DefaultConfig.SP.BaseURLPath, "");
    const std::string texts[] = {
        "Usage: saml-sp",
        "help for saml-sp",
        "--debug",
        "Output additional information about the SAML SSO flow",
        "--idp-metadata-path",
        "Path to the XML SAML metadata file (overrides the 'metada-url' option if present)",
        "--idp-metadata-url",
        "Endpoint for the XML SAML metadata on the Identity Provider (requires backend "
        "connectivity)",
        "--idp-entity-id",
        "The entity identifier (name or URI) of the Identity Provider (only used if no metadata "
        "defined)",
        "--idp-sso-url",
        "Endpoint able to receive SSO requests on the Identity Provider (only used if no "
        "metadata defined)",
        "--idp-signing-cert-path",
        "Path to the PEM certificate file for verifying SAML signatures (only used if no "
        "metadata defined)",
        "--idp-post-binding",
        "When enabled uses HTTP \"POST\" for SSO, HTTP redirect otherwise (must match metadata "
        "if defined)",
        "--sp-base-url-path",
        "/saml",
        "Base URL path for all SAML operations",
        "--sp-encryption-key-path",
        "Path to the PEM file containing the private key for decrypting SAML messages",
        "--sp-encryption-cert-path",
        "Path to the PEM certificate file for encrypted SAML messages",
        "--sp-name-id-format",
        "Requests that the NameID Format be one of \"unspecified\", \"emailaddress\", "
        "\"persistent\" or \"transient\" (must match metadata if defined)",
        "--sso-initiation",
        "Indicates whether \"idp\", \"sp\" can initiate a SAML SSO sequence. Both can initiate "
        "if not defined",
        "--listen-port",
        "Listens to a TCP port instead of using Unix sockets",
    };
    // Each text is searched from just past the previous match, so the help must list them in this
    // order, which is the declaration order; "/saml" must appear between the option name and its
    // description, as its shown default.
    size_t at = 0;
    for (const std::string& text : texts) {  // in this order
      size_t found = r.out.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << r.out;
      at = found + text.size();
    }
  }
}

// Covers a trailing slash ("dir/sp/" gives "sp"), an empty argv[0] and no arguments at all, both
// of which use the fallback name.
TEST(CommandLine, CommandNameIsTheBaseNameOfTheProgram) {
  struct Case {
    std::vector<std::string> argv;
    std::string name;
  };
  const Case cases[] = {
      {{"/usr/local/bin/ostrane-saml"}, "ostrane-saml"},
      {{"./sp"}, "sp"},
      {{"sp"}, "sp"},
      {{"dir/sp/"}, "sp"},
      {{""}, "ostrane-saml"},
      {{}, "ostrane-saml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    std::vector<std::string> args = c.argv;
    // "--help" follows the program name so the output shows the name in the usage and in the help
    // flag's description.
    args.push_back("--help");
    if (c.argv.empty()) {
      args.clear();  // no program argument at all: nothing to parse
    }
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome = run(args, out, err);
    // With no arguments nothing is parsed, the run step accepts the defaults and no help is
    // printed to inspect, so only the outcome is checked.
    if (c.argv.empty()) {
      EXPECT_EQ(outcome, Outcome::kConfigured);
      continue;
    }
    EXPECT_EQ(outcome, Outcome::kHelpShown);
    // The trailing space and newline make the name match whole, so "sp" cannot pass by being the
    // start of a longer name.
    EXPECT_NE(out.str().find("Usage: " + c.name + " "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("help for " + c.name + "\n"), std::string::npos) << out.str();
  }
}

}  // namespace
}  // namespace ostrane::cmd
