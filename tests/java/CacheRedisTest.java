import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;
import com.plaxen.zorv.cache.ZORVCacheStats;
import java.util.UUID;
import org.junit.Assume;
import org.junit.Test;

/** A Java cache module whose configuration names Redis works on the real test server. */
public class CacheRedisTest {
  // A database of its own on the shared server, away from the other suites' flushes.
  private static final int DATABASE = 14;

  private static String redisUrl() {
    String url = System.getenv("ZORV_TEST_REDIS_URL");
    if (url == null || url.isEmpty()) {
      if ("true".equals(System.getenv("CI"))) fail("ZORV_TEST_REDIS_URL is not set");
      Assume.assumeTrue("ZORV_TEST_REDIS_URL is not set", false);
    }
    int start = url.indexOf("://") + 3;
    int slash = url.indexOf('/', start);
    return (slash < 0 ? url : url.substring(0, slash)) + "/" + DATABASE;
  }

  @Test
  public void aRedisConfiguredModuleStoresOnTheServer() {
    String url = redisUrl();
    String key = "java-" + UUID.randomUUID();
    try (ZORVCacheConfig config = new ZORVCacheConfig()) {
      config.setBackendType(ZORVCacheConfig.REDIS);
      config.setRedisUrl(url);
      try (ZORVCacheModule writer = new ZORVCacheModule(config);
          ZORVCacheModule reader = new ZORVCacheModule(config)) {
        writer.set(key, "stored \uD83D\uDE00 \u0000 text");
        // A second module sees the entry only if it really went to the server.
        assertEquals("stored \uD83D\uDE00 \u0000 text", reader.get(key));
        assertTrue(reader.exists(key));
        reader.delete(key);
        assertFalse(writer.exists(key));
        assertNull(writer.get(key));
        try (ZORVCacheStats stats = reader.getStats()) {
          assertTrue(stats.getHits() >= 0);
        }
      }
    }
  }
}
