import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.gateway.ZORVGateway;
import com.plaxen.zorv.gateway.ZORVGatewayConfig;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.Test;

/** Gateway natives: the default configuration and a gateway, made and released. */
public class GatewayNativesTest {
  @Test
  public void nativesMakeDistinctHandlesAndFreeIgnoresZero() {
    long config = ZORVGatewayConfig.new0();
    long other = ZORVGatewayConfig.new0();
    assertNotEquals(0, config);
    assertNotEquals(config, other);
    ZORVGatewayConfig.free0(config);
    ZORVGatewayConfig.free0(other);
    ZORVGatewayConfig.free0(0);

    long gateway = ZORVGateway.new0();
    assertNotEquals(0, gateway);
    ZORVGateway.free0(gateway);
    ZORVGateway.free0(0);
  }

  @Test
  public void wrappersCloseOnce() {
    ZORVGatewayConfig config = new ZORVGatewayConfig();
    ZORVGateway gateway = new ZORVGateway();
    assertFalse(config.isClosed() || gateway.isClosed());
    gateway.close();
    gateway.close();
    config.close();
    assertTrue(gateway.isClosed() && config.isClosed());
    assertEquals(0, gateway.handle());
  }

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

  // The first round fills the allocator with this kind's block sizes; a leak
  // then shows as growth in the second.
  private static void assertFlat(String what, int cycles, Runnable cycle) {
    for (int i = 0; i < cycles; i++) cycle.run();
    long before = rssKiB();
    for (int i = 0; i < cycles; i++) cycle.run();
    long grownKiB = rssKiB() - before;
    assertTrue(what + ": RSS grew by " + grownKiB + " KiB over " + cycles + " cycles", grownKiB < 1024);
  }

  @Test
  public void createAndFreeCyclesLeaveRssFlat() {
    assertFlat("ZORVGatewayConfig", 100_000, () -> new ZORVGatewayConfig().close());
    assertFlat("ZORVGateway", 50_000, () -> new ZORVGateway().close());
  }
}
