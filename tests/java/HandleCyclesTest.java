import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.ZORVAppBuilder;
import com.plaxen.zorv.ZORVConfig;
import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;
import com.plaxen.zorv.cache.ZORVCacheStats;
import com.plaxen.zorv.fs.ZORVFileSystem;
import com.plaxen.zorv.gateway.ZORVGateway;
import com.plaxen.zorv.gateway.ZORVGatewayConfig;
import com.plaxen.zorv.hooks.ZORVHookBus;
import com.plaxen.zorv.log.ZORVLogger;
import com.plaxen.zorv.queue.ZORVQueueConfig;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.Test;

/**
 * Creating and releasing objects does not leak native memory. The ctest entry runs the JVM with a
 * fixed, pre-touched heap, so what RSS still does is native memory. Each kind is cycled twice: the
 * first round fills the allocator with blocks of that kind's sizes, so in the second a leak of even
 * 64 bytes a cycle shows as megabytes, while the noise stays near 100 KiB.
 */
public class HandleCyclesTest {
  private static long rssKiB() {
    try {
      for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
        if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
    throw new IllegalStateException("no VmRSS");
  }

  private static void assertFlat(String what, int cycles, Runnable cycle) {
    for (int i = 0; i < cycles; i++) cycle.run();
    long before = rssKiB();
    for (int i = 0; i < cycles; i++) cycle.run();
    long grownKiB = rssKiB() - before;
    assertTrue(what + ": RSS grew by " + grownKiB + " KiB over " + cycles + " cycles", grownKiB < 1024);
  }

  @Test
  public void createAndFreeCyclesLeaveRssFlat() {
    assertFlat("ZORVConfig", 100_000, () -> {
      try (ZORVConfig c = new ZORVConfig()) {
        c.get("log.level \uD83D\uDE00");
      }
    });
    assertFlat("ZORVCacheConfig", 100_000, () -> {
      try (ZORVCacheConfig c = new ZORVCacheConfig()) {
        c.setRedisUrl("redis://127.0.0.1:6379/3");
      }
    });
    assertFlat("ZORVQueueConfig", 100_000, () -> new ZORVQueueConfig().close());
    assertFlat("ZORVFileSystem", 100_000, () -> new ZORVFileSystem().close());
    assertFlat("ZORVHookBus", 100_000, () -> new ZORVHookBus().close());
    assertFlat("ZORVAppBuilder", 100_000,
        () -> new ZORVAppBuilder().withConfig("a.yaml").withConfig("b.yaml").close());
    assertFlat("ZORVAppBuilder with a null path", 100_000, () -> {
      try {
        new ZORVAppBuilder().withConfig(null);
      } catch (NullPointerException expected) {
        // the builder was consumed all the same
      }
    });
    try (ZORVCacheConfig config = new ZORVCacheConfig()) {
      assertFlat("ZORVCacheModule", 10_000, () -> {
        try (ZORVCacheModule cache = new ZORVCacheModule(config)) {
          cache.set("key", "value \uD83D\uDE00");
          cache.get("key");
          try (ZORVCacheStats stats = cache.getStats()) {
            stats.getHits();
          }
        }
      });
    }
    try (ZORVCacheConfig config = new ZORVCacheConfig();
        ZORVCacheModule cache = new ZORVCacheModule(config)) {
      cache.set("key", "value");
      assertFlat("cache reads and statistics", 100_000, () -> {
        cache.get("key");
        cache.exists("key");
        cache.getStats().close();
      });
    }
    assertFlat("ZORVLogger", 2_000, () -> new ZORVLogger().close());
    assertFlat("ZORVGatewayConfig", 100_000, () -> new ZORVGatewayConfig().close());
    assertFlat("ZORVGateway", 50_000, () -> new ZORVGateway().close());
  }
}
