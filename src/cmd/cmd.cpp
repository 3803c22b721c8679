#include "cmd/cmd.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>

#include "sp/config.h"

namespace ostrane::cmd {
namespace {

constexpr char kDescription[] = "Easily add SAML support by proxying requests via Unix socket.";

// The name shown when the process was started without any program argument.
constexpr char kFallbackName[] = "ostrane-saml";

// What the options hold after a successful parse, before the run step copies it into the
// configuration.
struct Values {
  bool debug = false;
  std::string idpMetadataPath;
  std::string idpMetadataURL;
  std::string idpEntityID;
  std::string idpSSOURL;
  std::string idpSigningCertPath;
  bool idpPostBinding = false;
  std::string spBaseURLPath = "/saml";
  std::string spEncryptionKeyPath;
  std::string spEncryptionCertPath;
  std::string spNameIDFormat;
  std::string ssoInitiation;
  int64_t listenPort = 0;
  std::vector<std::string> ignored;  // positional arguments
};

// The last element of the path the process was invoked by; "/" for a path of slashes only.
std::string commandName(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) {
    return kFallbackName;
  }
  std::string_view path = args[0];
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return "/";
  }
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The explicit truth values a switch accepts after "="; CLI11's own conversion also takes words
// like "yes", "on" or "enable", which are refused here.
std::optional<bool> parseTruthValue(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) {
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
    return false;
  }
  return std::nullopt;
}

std::string badSwitchValue(std::string_view value, std::string_view name) {
  return "invalid argument \"" + std::string(value) + "\" for \"" + std::string(name) +
         "\" flag: expected one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False";
}

// A signed 64-bit whole number: an optional sign, then decimal digits, or 0x/0X with hex digits,
// 0o/0O or a leading 0 with octal digits, or 0b/0B with binary digits. Nothing else; an
// out-of-range value is refused rather than clamped.
std::optional<int64_t> parseWholeNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) {
    return std::nullopt;
  }
  // The magnitude of the most negative value, which the positive range cannot hold.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  const uint64_t limit = negative ? kLimit : kLimit - 1;
  uint64_t magnitude = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) {
      return std::nullopt;
    }
    if (magnitude > (limit - digit) / base) {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
  }
  if (negative) {
    return magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

// Declares a switch: on by its bare name, or set by an explicit truth value joined by "=". Every
// occurrence is checked as typed; the last one counts.
void addSwitch(CLI::App& app, const std::string& name, bool& target, const std::string& help) {
  app.add_option(
         name,
         [&target, name](const CLI::results_t& results) {
           for (const std::string& r : results) {
             std::optional<bool> v = parseTruthValue(r);
             if (!v) {
               throw CLI::ConversionError(badSwitchValue(r, name), CLI::ExitCodes::ConversionError);
             }
             target = *v;
           }
           return true;
         },
         help)
      ->expected(0)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Declares a text option: the value as the next argument or joined by "="; the last one counts.
void addText(CLI::App& app, const std::string& name, std::string& target, const std::string& help) {
  app.add_option(name, target, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void addWholeNumber(CLI::App& app, const std::string& name, int64_t& target,
                    const std::string& help) {
  app.add_option(
         name,
         [&target, name](const CLI::results_t& results) {
           for (const std::string& r : results) {
             std::optional<int64_t> v = parseWholeNumber(r);
             if (!v) {
               throw CLI::ConversionError("invalid argument \"" + r + "\" for \"" + name +
                                              "\" flag: not a whole number in the 64-bit range",
                                          CLI::ExitCodes::ConversionError);
             }
             target = *v;
           }
           return true;
         },
         help)
      ->type_name("INT")
      ->default_str("0")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Names the ignored positional arguments in the usage line without listing them as options.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* opt) const override {
    if (opt->get_positional() && opt->get_group().empty()) {
      return "[args...]";
    }
    return CLI::Formatter::make_option_usage(opt);
  }
};

// Declares every option, bound to `values`, in the order the usage lists them.
void declareOptions(CLI::App& app, Values& v, const std::string& name) {
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_help_flag("-h,--help", "help for " + name);
  addSwitch(app, "--debug", v.debug, "Output additional information about the SAML SSO flow");
  addText(app, "--idp-metadata-path", v.idpMetadataPath,
          "Path to the XML SAML metadata file (overrides the 'metada-url' option if present)");
  addText(app, "--idp-metadata-url", v.idpMetadataURL,
          "Endpoint for the XML SAML metadata on the Identity Provider (requires backend "
          "connectivity)");
  addText(app, "--idp-entity-id", v.idpEntityID,
          "The entity identifier (name or URI) of the Identity Provider (only used if no "
          "metadata defined)");
  addText(app, "--idp-sso-url", v.idpSSOURL,
          "Endpoint able to receive SSO requests on the Identity Provider (only used if no "
          "metadata defined)");
  addText(app, "--idp-signing-cert-path", v.idpSigningCertPath,
          "Path to the PEM certificate file for verifying SAML signatures (only used if no "
          "metadata defined)");
  addSwitch(app, "--idp-post-binding", v.idpPostBinding,
            "When enabled uses HTTP \"POST\" for SSO, HTTP redirect otherwise (must match "
            "metadata if defined)");
  addText(app, "--sp-base-url-path", v.spBaseURLPath, "Base URL path for all SAML operations");
  app.get_option("--sp-base-url-path")->default_str(v.spBaseURLPath);
  addText(app, "--sp-encryption-key-path", v.spEncryptionKeyPath,
          "Path to the PEM file containing the private key for decrypting SAML messages");
  addText(app, "--sp-encryption-cert-path", v.spEncryptionCertPath,
          "Path to the PEM certificate file for encrypted SAML messages");
  addText(app, "--sp-name-id-format", v.spNameIDFormat,
          "Requests that the NameID Format be one of \"unspecified\", \"emailaddress\", "
          "\"persistent\" or \"transient\" (must match metadata if defined)");
  addText(app, "--sso-initiation", v.ssoInitiation,
          "Indicates whether \"idp\", \"sp\" can initiate a SAML SSO sequence. Both can initiate "
          "if not defined");
  addWholeNumber(app, "--listen-port", v.listenPort,
                 "Listens to a TCP port instead of using Unix sockets");
  // Positional arguments are accepted and ignored; kept out of the usage.
  app.add_option("args", v.ignored)->group("");
}

// CLI11 reads "--name=" exactly like a bare "--name": an option that takes a value would then
// take the next argument, and a switch would be turned on. An empty value joined by "=" is the
// empty text for the former and no truth value for the latter, so those forms are settled here
// before CLI11 sees the arguments. `args` starts after the program name; a value given as the next
// argument is passed over, whatever it looks like, as CLI11 does.
std::vector<std::string> settleEmptyJoinedValues(const CLI::App& app,
                                                 const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    out.push_back(arg);
    if (arg.size() < 3 || arg[0] != '-' || arg[1] != '-') {
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const CLI::Option* opt = app.get_option_no_throw(name);
    if (opt == nullptr || opt == app.get_help_ptr()) {
      continue;
    }
    if (opt->get_expected_min() > 0) {
      if (eq == std::string::npos) {
        if (i + 1 < args.size()) {
          out.push_back(args[++i]);
        }
      } else if (eq + 1 == arg.size()) {
        out.back().pop_back();  // "--name=" becomes "--name" ""
        out.emplace_back();
      }
    } else if (eq != std::string::npos) {
      const std::string value = arg.substr(eq + 1);
      if (value.empty() || value == "{}") {  // CLI11 reads "{}" as "no value" too
        throw CLI::ConversionError(badSwitchValue(value, name), CLI::ExitCodes::ConversionError);
      }
    }
  }
  return out;
}

// The checks and copies of the run step, in their fixed order. Returns the failure message.
std::optional<std::string> runStep(const Values& v) {
  sp::Port = v.listenPort;
  sp::Config& c = sp::DefaultConfig;
  c.Debug = v.debug;
  c.IDP.MetadataPath = v.idpMetadataPath;
  c.IDP.MetadataURL = v.idpMetadataURL;
  c.IDP.EntityID = v.idpEntityID;
  c.IDP.SigningCertificate = v.idpSigningCertPath;
  c.IDP.SingleSignOnServiceURL = v.idpSSOURL;
  c.IDP.SingleSignOnPostBinding = v.idpPostBinding;
  c.SP.BaseURLPath = v.spBaseURLPath;
  c.SP.EncryptionKey = v.spEncryptionKeyPath;
  c.SP.EncryptionCertificate = v.spEncryptionCertPath;
  c.SP.NameIDFormat.word = v.spNameIDFormat;
  if (c.SP.NameIDFormat.AsNameIDFormat().urn.empty()) {
    return "Unknown NameID Format option: " + v.spNameIDFormat;
  }
  c.SSOInitiation.word = v.ssoInitiation;
  if (!c.SSOInitiation.CanIDPInitiate() && !c.SSOInitiation.CanSPInitiate()) {
    return "Unknown SSO Initiation option: " + v.ssoInitiation;
  }
  // No route pattern can be registered for an empty base path, so nothing could be served.
  if (v.spBaseURLPath.empty()) {
    return "Base URL path must not be empty";
  }
  return std::nullopt;
}

}  // namespace

Outcome run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string name = commandName(args);
  Values values;
  // Built anew on each call; the usage is the help without the long description.
  CLI::App app("", name);
  std::string usage;
  try {
    declareOptions(app, values, name);
    usage = app.help();
    std::vector<std::string> rest =
        settleEmptyJoinedValues(app, {args.begin() + (args.empty() ? 0 : 1), args.end()});
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last first
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    out << kDescription << "\n" << usage << std::flush;
    return Outcome::kHelpShown;
  } catch (const CLI::Error& e) {
    err << "Error: " << e.what() << "\n" << usage << std::flush;
    return Outcome::kFailed;
  }
  if (std::optional<std::string> failure = runStep(values)) {
    err << "Error: " << *failure << "\n" << usage << std::flush;
    return Outcome::kFailed;
  }
  return Outcome::kConfigured;
}

Outcome run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + std::max(argc, 0));
  return run(args, std::cout, std::cerr);
}

}  // namespace ostrane::cmd
