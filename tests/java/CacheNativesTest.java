import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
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
  public void zeroHandlesRaiseNullPointerWithTheClassName() {
    Object[][] cases = {
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> ZORVCacheConfig.setBackendType(0, 1)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> ZORVCacheConfig.setDefaultTtlSecs(0, 1)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> ZORVCacheConfig.setEnabled(0, true)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> ZORVCacheConfig.setRedisUrl(0, null)},
      {"ZORVCacheConfig pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.new0(0)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.get(0, null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.set(0, null, null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.delete(0, null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.exists(0, null)},
      {"ZORVCacheModule pointer is null", (ThrowingRunnable) () -> ZORVCacheModule.getStats(0)},
      {"ZORVCacheStats pointer is null", (ThrowingRunnable) () -> ZORVCacheStats.getHits(0)},
      {"ZORVCacheStats pointer is null", (ThrowingRunnable) () -> ZORVCacheStats.getMisses(0)},
    };
    for (Object[] c : cases) {
      NullPointerException e = assertThrows(NullPointerException.class, (ThrowingRunnable) c[1]);
      assertEquals(c[0], e.getMessage());
    }
    ZORVCacheConfig.free0(0);
    ZORVCacheModule.free0(0);
    ZORVCacheStats.free0(0);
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
      long a = ZORVCacheModule.getStats(cache.handle());
      long b = ZORVCacheModule.getStats(cache.handle());
      assertNotEquals(a, b);
      ZORVCacheStats.free0(a);
      ZORVCacheStats.free0(b);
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
