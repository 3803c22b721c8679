#include "xml/xml.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "xml/ns_faults.h"

namespace ostrane::xml {
namespace {

class XmlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { initLibrary(); }
};

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) {
    s += "<e>";
  }
  for (int i = 0; i < depth; ++i) {
    s += "</e>";
  }
  return s;
}

TEST_F(XmlTest, RefusesWhatIsNotAPlainUtf8Document) {
  struct Row {
    const char* name;
    std::string bytes;
    ParseLimits limits;
    std::string error;
  };
  const Row rows[] = {
      {"empty", "", {}, "Document is empty (line 1, column 1)"},
      {"content after the root",
       "<a/><b/>",
       {},
       "Extra content at the end of the document (line 1, column 5)"},
      {"mismatched tags",
       "<a>\n<b></a>",
       {},
       "Opening and ending tag mismatch: b line 2 and a (line 2, column 8)"},
      {"undeclared entity", "<a>&xxe;</a>", {}, "Entity 'xxe' not defined (line 1, column 9)"},
      {"billion laughs",
       "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;\">]><lolz>&lol2;</lolz>",
       {},
       "XML document type declarations (DOCTYPE) are not allowed"},
      {"doctype without subset",
       "<!DOCTYPE a><a/>",
       {},
       "XML document type declarations (DOCTYPE) are not allowed"},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>",
       {},
       "XML document encoding \"ISO-8859-1\" is not UTF-8"},
      {"ISO-8859-1 declared, ASCII content",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>e</a>",
       {},
       "XML document encoding \"iso-8859-1\" is not UTF-8"},
      {"UTF-16 by byte order mark",
       std::string("\xff\xfe<\0a\0/\0>\0", 10),
       {},
       "XML document encoding \"UTF-16LE\" is not UTF-8"},
      {"unknown encoding",
       "<?xml version=\"1.0\" encoding=\"x-nothing\"?><a/>",
       {},
       "Unsupported encoding x-nothing (line 1, column 41)"},
      {"invalid UTF-8 in text",
       "<a>\xff</a>",
       {},
       "Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0x3C 0x2F 0x61 "
       "(line 1, column 4)"},
      {"invalid UTF-8 in an attribute",
       "<a b=\"\xc3\"/>",
       {},
       "Input is not proper UTF-8, indicate encoding ! Bytes: 0xC3 0x22 0x2F 0x3E "
       "(line 1, column 7)"},
      {"larger than the limit", "<abc/>", {5, 256}, "XML document larger than 5 bytes"},
      {"deeper than the limit", nested(4), {1024, 3}, "XML document nested deeper than 3 elements"},
      {"deeper than the default limit",
       nested(257),
       {},
       "XML document nested deeper than 256 elements"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    const auto doc = parse(row.bytes, row.limits);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libxml2 wrote to stderr";
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().text(), row.error);
  }
}

TEST_F(XmlTest, AcceptsUtf8DocumentsUpToTheLimits) {
  const std::pair<const char*, std::string> rows[] = {
      {"no declaration", "<a>\xc3\xa9</a>"},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"utf-8 declared", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>"},
      {"byte order mark", "\xef\xbb\xbf<a/>"},
      {"processing instruction and comment", "<?pi x?><!-- c --><a/>"},
      {"default depth limit", nested(256)},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    const auto doc = parse(bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_NE(xmlDocGetRootElement(doc->get()), nullptr);
  }
  EXPECT_TRUE(parse("<abcd/>", {7, 1}).has_value());
}

// A file that the test can prove nobody opened, and a loopback port that records connections.
class NoOutsideAccessTest : public XmlTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("xml_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    secret_ = dir_ / "secret.txt";
    std::ofstream(secret_) << "top secret";
    std::ofstream(dir_ / "evil.dtd")
        << "<!ENTITY leak SYSTEM \"file://" << secret_.string() << "\">";

    inotify_ = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(inotify_, 0);
    ASSERT_GE(inotify_add_watch(inotify_, dir_.c_str(), IN_OPEN | IN_ACCESS), 0);

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/evil.dtd";
  }

  void TearDown() override {
    if (listener_ >= 0) {
      close(listener_);
    }
    if (inotify_ >= 0) {
      close(inotify_);
    }
    std::filesystem::remove_all(dir_);
  }

  bool fileTouched() const {
    char buf[4096];
    return read(inotify_, buf, sizeof buf) > 0;
  }
  bool connectionMade() const {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    return false;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path secret_;
  std::string url_;
  int inotify_ = -1;
  int listener_ = -1;
};

TEST_F(NoOutsideAccessTest, ExternalEntitiesAndDtdsAreNeverFetched) {
  // The probes themselves see an access.
  std::ifstream(secret_).get();
  ASSERT_TRUE(fileTouched());
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
  close(probe);
  ASSERT_TRUE(connectionMade());

  const std::string file = "file://" + secret_.string();
  const std::string dtd = "file://" + (dir_ / "evil.dtd").string();
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"" + file + "\">]><a>&xxe;</a>",
      "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"" + url_ + "\">]><a>&xxe;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url_ + "\"> %p;]><a/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM \"" + url_ + "\"><a/>",
      "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a>&leak;</a>",
      "<!DOCTYPE a PUBLIC \"-//X//Y\" \"" + url_ + "\"><a/>",
      "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + file +
          "\" parse=\"text\"/></a>",
  };
  for (const auto& bytes : docs) {
    SCOPED_TRACE(bytes);
    const auto doc = parse(bytes);
    if (doc) {
      // Only the XInclude document parses; it must stay an unexpanded element.
      EXPECT_EQ(xml::text(xmlDocGetRootElement(doc->get())), "");
    } else {
      EXPECT_EQ(doc.error().text(), "XML document type declarations (DOCTYPE) are not allowed");
    }
    EXPECT_FALSE(fileTouched());
    EXPECT_FALSE(connectionMade());
  }
}

constexpr char kNsA[] = "urn:a";
constexpr char kNsB[] = "urn:b";

TEST_F(XmlTest, ChildLookupsCompareNamespaceNamesNotPrefixes) {
  const auto doc = parse(
      "<r xmlns=\"urn:a\" xmlns:b=\"urn:b\">"
      "<x id=\"1\"/>"                      // urn:a by default
      "<b:x id=\"2\"/>"                    // urn:b by prefix
      "<c:x xmlns:c=\"urn:a\" id=\"3\"/>"  // urn:a by another prefix
      "<x xmlns=\"\" id=\"4\"/>"           // no namespace
      "<!-- x -->text"
      "<y><x id=\"nested\"/></y>"
      "<b:x id=\"5\"/>"
      "<a:x xmlns:a=\"urn:b\" id=\"6\"/>"  // the prefix "a" names urn:b
      "</r>");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const xmlNode* root = xmlDocGetRootElement(doc->get());

  EXPECT_TRUE(isElement(root, kNsA, "r"));
  EXPECT_FALSE(isElement(root, kNsB, "r"));
  EXPECT_FALSE(isElement(root, "", "r"));
  EXPECT_FALSE(isElement(root, kNsA, "R"));
  EXPECT_FALSE(isElement(nullptr, kNsA, "r"));

  auto ids = [](const std::vector<xmlNode*>& nodes) {
    std::vector<std::string> out;
    for (const xmlNode* n : nodes) {
      out.push_back(attributeOr(n, "id"));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(children(root, kNsA, "x")), (V{"1", "3"}));
  EXPECT_EQ(ids(children(root, kNsB, "x")), (V{"2", "5", "6"}));
  EXPECT_EQ(ids(children(root, "", "x")), (V{"4"}));
  EXPECT_EQ(ids(children(root, "urn:c", "x")), V{});
  EXPECT_EQ(ids(children(nullptr, kNsA, "x")), V{});

  EXPECT_EQ(attributeOr(firstChild(root, kNsB, "x"), "id"), "2");
  EXPECT_EQ(attributeOr(firstChild(firstChild(root, kNsA, "y"), kNsA, "x"), "id"), "nested");
  EXPECT_EQ(firstChild(root, kNsA, "z"), nullptr);
  EXPECT_EQ(firstChild(nullptr, kNsA, "x"), nullptr);
}

// Namespace errors do not refuse a document: an undeclared prefix leaves the element in no
// namespace, and reserved declarations are marked for the lookups that must refuse them.
TEST_F(XmlTest, NamespaceErrorsParseAndStayVisible) {
  const auto doc = parse("<r><ds:Signature/></r>");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  EXPECT_EQ(firstChild(root, "http://www.w3.org/2000/09/xmldsig#", "Signature"), nullptr);
  EXPECT_EQ(firstChild(root, "", "Signature"), nullptr);

  const std::pair<std::string, NamespaceFault> rows[] = {
      {"<r xmlns:xml=\"urn:wrong\"/>", NamespaceFault::kReservedPrefix},
      {"<r xmlns:xmlns=\"urn:x\"/>", NamespaceFault::kReservedPrefix},
      {"<r xmlns=\"http://www.w3.org/2000/xmlns/\"/>", NamespaceFault::kXmlnsName},
      {"<r xmlns=\"urn:fine\"/>", NamespaceFault::kNone},
  };
  for (const auto& [bytes, fault] : rows) {
    SCOPED_TRACE(bytes);
    const auto d = parse(bytes);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(namespaceFault(xmlDocGetRootElement(d->get())), fault);
  }
}

TEST_F(XmlTest, TextIsTheCharacterDataDirectlyInside) {
  const auto doc = parse(
      "<a> one &amp; &#x41;&#66;<![CDATA[<raw> & ]]><!-- not this --><b>nor this</b>\n"
      "two<?pi nor this?>&lt;&gt;&quot;&apos;</a>");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  EXPECT_EQ(text(root), " one & AB<raw> & \ntwo<>\"'");
  EXPECT_EQ(text(root->children->next->next), "");  // no such child text: the comment or b
  EXPECT_EQ(text(firstChild(root, "", "b")), "nor this");
  EXPECT_EQ(text(nullptr), "");
}

TEST_F(XmlTest, AttributesAreThoseWithoutANamespace) {
  const auto doc = parse(
      "<a xmlns:x=\"urn:x\" xmlns=\"urn:default\" x:ID=\"namespaced\" ID=\"plain\" "
      "empty=\"\" refs=\"a&amp;b&#x20;&lt;c&gt;\"/>");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  EXPECT_EQ(attribute(root, "ID"), "plain");
  EXPECT_EQ(attribute(root, "empty"), "");
  EXPECT_EQ(attribute(root, "refs"), "a&b <c>");
  EXPECT_EQ(attribute(root, "missing"), std::nullopt);
  EXPECT_EQ(attribute(root, "x:ID"), std::nullopt);
  EXPECT_EQ(attributeOr(root, "missing"), "");
  EXPECT_EQ(attribute(nullptr, "ID"), std::nullopt);

  const auto onlyNamespaced = parse("<a xmlns:x=\"urn:x\" x:ID=\"namespaced\"/>");
  ASSERT_TRUE(onlyNamespaced.has_value());
  EXPECT_EQ(attribute(xmlDocGetRootElement(onlyNamespaced->get()), "ID"), std::nullopt);
}

TEST_F(XmlTest, ConcurrentParsesKeepTheirOwnErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a></b>", "Opening and ending tag mismatch: a line 1 and b (line 1, column 8)"},
      {"<a/><b/>", "Extra content at the end of the document (line 1, column 5)"},
      {"<!DOCTYPE a><a/>", "XML document type declarations (DOCTYPE) are not allowed"},
      {"<a>ok</a>", ""},
  };
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const auto& [bytes, error] = cases[(t + i) % 4];
        const auto doc = parse(bytes);
        const std::string got = doc ? "" : doc.error().text();
        if (got != error) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ostrane::xml
