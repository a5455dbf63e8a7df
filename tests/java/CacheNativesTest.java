import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotSame;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;
import com.plaxen.zorv.cache.ZORVCacheStats;
import org.junit.Test;
import org.junit.function.ThrowingRunnable;

/** Cache configuration setters, the cache module on its memory cache, and string round trips. */
public class CacheNativesTest {
  @Test
  public void closedObjectsRaiseNullPointerWithTheClassName() {
    ZORVCacheConfig config = new ZORVCacheConfig();
    ZORVCacheModule cache = new ZORVCacheModule(config);
    ZORVCacheStats stats = cache.getStats();
    stats.close();
    cache.close();
    config.close();
    Object[][] cases = {
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> config.setBackendType(1)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> config.setDefaultTtlSecs(1)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> config.setEnabled(true)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> config.setRedisUrl(null)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> new ZORVCacheModule(config)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> cache.get("k")},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> cache.set("k", null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> cache.delete(null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> cache.exists("k")},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) cache::getStats},
      {"ZORVCacheStats pointer is null", (ThrowingRunnable) stats::getHits},
      {"ZORVCacheStats pointer is null", (ThrowingRunnable) stats::getMisses},
    };
    for (Object[] c : cases) {
      NullPointerException e = assertThrows(NullPointerException.class, (ThrowingRunnable) c[1]);
      assertEquals(c[0], e.getMessage());
    }
    cache.close();
    stats.close();
  }

  @Test
  public void settersAcceptEveryValue() {
    try (ZORVCacheConfig config = new ZORVCacheConfig()) {
      for (int type : new int[] {0, 1, 2, 3, -1, Integer.MAX_VALUE}) config.setBackendType(type);
      config.setBackendType(ZORVCacheConfig.MEMORY);
      config.setDefaultTtlSecs(-1);
      config.setDefaultTtlSecs(60);
      config.setEnabled(false);
      config.setEnabled(true);
      config.setRedisUrl("redis://127.0.0.1:6379/2");
      NullPointerException e = assertThrows(NullPointerException.class, () -> config.setRedisUrl(null));
      assertEquals("Failed to get redis url: the string is null", e.getMessage());
    }
  }

  @Test
  public void theModuleStoresReadsAndDeletesOnItsMemoryCache() {
    try (ZORVCacheConfig config = new ZORVCacheConfig();
        ZORVCacheModule cache = new ZORVCacheModule(config)) {
      assertNull(cache.get("k"));
      assertFalse(cache.exists("k"));
      cache.set("k", "v1");
      assertTrue(cache.exists("k"));
      assertEquals("v1", cache.get("k"));
      cache.set("k", "v2");
      assertEquals("v2", cache.get("k"));
      cache.delete("k");
      assertFalse(cache.exists("k"));
      assertNull(cache.get("k"));
      cache.delete("never-set");

      try (ZORVCacheStats stats = cache.getStats()) {
        assertEquals(2, stats.getHits());
        assertEquals(2, stats.getMisses());
      }
      // Each call takes a snapshot of its own: closing one leaves the other readable.
      ZORVCacheStats a = cache.getStats();
      try (ZORVCacheStats b = cache.getStats()) {
        assertNotSame(a, b);
        a.close();
        assertEquals(2, b.getHits());
      }
    }
  }

  @Test
  public void theModuleKeepsItsOwnCopyOfTheConfiguration() {
    ZORVCacheConfig config = new ZORVCacheConfig();
    try (ZORVCacheModule cache = new ZORVCacheModule(config)) {
      config.setDefaultTtlSecs(0);
      config.close();
      cache.set("k", "v");
      assertEquals("the entry keeps the 3600 s default", "v", cache.get("k"));
    }
  }

  @Test
  public void entriesLiveForTheConfiguredTtlTakenAsUnsigned() {
    // -1 is 18446744073709551615 s: the entry outlives any clock; 0 is expired at once.
    Object[][] cases = {{-1L, "v"}, {Long.MIN_VALUE, "v"}, {3600L, "v"}, {0L, null}};
    for (Object[] c : cases) {
      try (ZORVCacheConfig config = new ZORVCacheConfig()) {
        config.setDefaultTtlSecs((Long) c[0]);
        try (ZORVCacheModule cache = new ZORVCacheModule(config)) {
          cache.set("k", "v");
          assertEquals("ttl " + c[0], c[1], cache.get("k"));
        }
      }
    }
  }

  @Test
  public void textsRoundTripThroughModifiedUtf8() {
    String[][] cases = {
      {"nul", "a\u0000b", "a\u0000b"},
      {"supplementary", "smile \uD83D\uDE00", "smile \uD83D\uDE00"},
      {"both", "\u0000\uD83D\uDE00\u0000", "\u0000\uD83D\uDE00\u0000"},
      {"bmp", "caf\u00e9 \u20ac \uFFFF", "caf\u00e9 \u20ac \uFFFF"},
      {"empty", "", ""},
      {"unpaired high surrogate", "a\uD800b", "a\uFFFDb"},
      {"unpaired low surrogate", "\uDC00", "\uFFFD"},
      {"reversed pair", "\uDE00\uD83D", "\uFFFD\uFFFD"},
    };
    try (ZORVCacheConfig config = new ZORVCacheConfig();
        ZORVCacheModule cache = new ZORVCacheModule(config)) {
      for (String[] c : cases) {
        cache.set(c[1], c[1]);
        assertEquals(c[0], c[2], cache.get(c[1]));
        assertTrue(c[0], cache.exists(c[2]));
      }
    }
  }

  @Test
  public void nullStringsRaiseNullPointerAndChangeNothing() {
    try (ZORVCacheConfig config = new ZORVCacheConfig();
        ZORVCacheModule cache = new ZORVCacheModule(config)) {
      cache.set("k", "v");
      String[][] cases = {
        {"Failed to get key: the string is null"},
        {"Failed to get value: the string is null"},
        {"Failed to get key: the string is null"},
        {"Failed to get key: the string is null"},
        {"Failed to get key: the string is null"},
      };
      ThrowingRunnable[] calls = {
        () -> cache.set(null, "v"),
        () -> cache.set("k", null),
        () -> cache.get(null),
        () -> cache.delete(null),
        () -> cache.exists(null),
      };
      for (int i = 0; i < calls.length; i++) {
        NullPointerException e = assertThrows(NullPointerException.class, calls[i]);
        assertEquals(cases[i][0], e.getMessage());
      }
      assertEquals("v", cache.get("k"));
    }
  }
}
