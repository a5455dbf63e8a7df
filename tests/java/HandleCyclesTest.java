import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.ZORVAppBuilder;
import com.plaxen.zorv.ZORVConfig;
import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;
import com.plaxen.zorv.cache.ZORVCacheStats;
import com.plaxen.zorv.fs.ZORVFileSystem;
import com.plaxen.zorv.hooks.ZORVHookBus;
import com.plaxen.zorv.log.ZORVLogger;
import com.plaxen.zorv.queue.ZORVQueueConfig;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.Test;

/** Creating and releasing objects does not leak native memory. */
public class HandleCyclesTest {
  private static final int CYCLES = 10_000;

  private static long rssKiB() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    throw new IllegalStateException("no VmRSS");
  }

  private static void cycle(int i) {
    String key = "key-" + (i % 100);
    try (ZORVConfig config = new ZORVConfig();
        ZORVCacheConfig cacheConfig = new ZORVCacheConfig();
        ZORVQueueConfig queue = new ZORVQueueConfig();
        ZORVFileSystem fs = new ZORVFileSystem();
        ZORVHookBus bus = new ZORVHookBus()) {
      config.get(key);
      if (queue.handle() == 0 || fs.handle() == 0 || bus.handle() == 0) throw new IllegalStateException();
      cacheConfig.setRedisUrl("redis://127.0.0.1:6379/" + i);
      try (ZORVCacheModule cache = new ZORVCacheModule(cacheConfig)) {
        cache.set(key, "value \uD83D\uDE00 " + i);
        cache.get(key);
        try (ZORVCacheStats stats = cache.getStats()) {
          stats.getHits();
        }
      }
    }
    new ZORVAppBuilder().withConfig("a.yaml").withConfig("b.yaml").close();
    if (i % 10 == 0) new ZORVLogger().close();
  }

  @Test
  public void tenThousandCyclesLeaveRssFlat() throws IOException {
    for (int i = 0; i < CYCLES; i++) cycle(i);
    System.gc();
    long before = rssKiB();
    for (int i = 0; i < CYCLES; i++) cycle(i);
    System.gc();
    long after = rssKiB();
    // A leak of one small object per cycle would add several MiB here.
    long grownKiB = after - before;
    assertTrue("RSS grew by " + grownKiB + " KiB", grownKiB < 8 * 1024);
  }
}
