#include "zorv/clients/http_client.h"

#include <gtest/gtest.h>

#include "support/stub_http.h"

using zorv::testing::http_answer;
using zorv::testing::StubHttp;
using zorv::clients::HttpRequest;
using zorv::clients::http_perform;

TEST(HttpClient, RefusesBeforeSending) {
  struct Case {
    HttpRequest req;
    std::string message;
  };
  HttpRequest file;
  file.url = "file:///etc/passwd";
  HttpRequest header;
  header.url = "http://user:pw@127.0.0.1:1/x?token=abc";
  header.headers = {{"X-A", "a\r\nInjected: 1"}};
  HttpRequest method;
  method.url = "http://127.0.0.1:1/";
  method.method = "DELETE";
  const Case cases[] = {
      {file, "HTTP client error: unsupported URL scheme (<unknown scheme>)"},
      {header, "HTTP client error: control character in header X-A (http://127.0.0.1:1)"},
      {method, "HTTP client error: unsupported HTTP method DELETE (http://127.0.0.1:1)"},
  };
  for (const auto& c : cases) {
    auto r = http_perform(c.req);
    ASSERT_FALSE(r) << c.req.url;
    EXPECT_EQ(r.error().kind(), zorv::ErrorKind::HttpClientError);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(HttpClient, StatusReasonBodyAndNoRedirect) {
  StubHttp stub("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 2\r\n"
                "Connection: close\r\n\r\nhi");
  auto r = zorv::clients::http_get(stub.base() + "/a", {{"X-Test", "1"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->status_text(), "302 Found");
  EXPECT_EQ(r->body, "hi");
  EXPECT_EQ(r->header("location").value_or(""), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(stub.request_line(), "GET /a HTTP/1.1");
}

TEST(HttpClient, BodyCapAndRedactedTransportErrors) {
  StubHttp stub(http_answer("200 OK", std::string(2048, 'x')));
  HttpRequest req;
  req.url = stub.base() + "/big?secret=1";
  req.max_body_bytes = 1024;
  auto r = http_perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP client error: response body exceeds 1024 bytes (" + stub.base() + ")");
  auto refused = zorv::clients::http_post_form("http://u:secret@127.0.0.1:1/t", {{"a b", "c&d"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  // A password where the host goes reads as a host name that does not resolve.
  auto unresolved = zorv::clients::http_get("https://S3CRETzz/token");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message(), "HTTP client error: Couldn't resolve host name (https://<host name>)");
  EXPECT_EQ(zorv::clients::percent_encode("a b&é"), "a%20b%26%C3%A9");
}
