import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertThrows;

import com.plaxen.zorv.config.ZORVConfigManager;
import com.plaxen.zorv.fs.ZORVFileSystem;
import com.plaxen.zorv.hooks.ZORVHookBus;
import com.plaxen.zorv.log.ZORVLogger;
import com.plaxen.zorv.observability.ZORVObservabilityModule;
import com.plaxen.zorv.queue.ZORVQueueConfig;
import com.plaxen.zorv.queue.ZORVQueueModule;
import java.io.File;
import org.junit.Test;

/** File area, logger, hook bus, queue, configuration manager and observability natives. */
public class FeatureNativesTest {
  @Test
  public void freeOfZeroIsHarmless() {
    ZORVConfigManager.free0(0);
    ZORVFileSystem.free0(0);
    ZORVHookBus.free0(0);
    ZORVLogger.free0(0);
    ZORVObservabilityModule.free0(0);
    ZORVQueueConfig.free0(0);
    ZORVQueueModule.free0(0);
  }

  @Test
  public void objectsAreCreatedAndReleasedWithoutTouchingTheDisk() {
    File dataDir = new File(".zor");
    assertFalse(dataDir.exists());
    try (ZORVFileSystem fs = new ZORVFileSystem();
        ZORVHookBus bus = new ZORVHookBus();
        ZORVQueueConfig queue = new ZORVQueueConfig();
        ZORVLogger logger = new ZORVLogger()) {
      assertNotEquals(0, fs.handle());
      assertNotEquals(0, bus.handle());
      assertNotEquals(0, queue.handle());
      assertNotEquals(0, logger.handle());
    }
    assertFalse("nothing was logged, so nothing was written", dataDir.exists());
  }

  @Test
  public void modulesThatJavaCannotCreateAnswerZero() {
    assertEquals(0, ZORVConfigManager.new0());
    try (ZORVQueueConfig queue = new ZORVQueueConfig()) {
      assertEquals(0, ZORVQueueModule.new0(queue.handle()));
    }
    // Any non-zero handle passes the check; the configuration is not read.
    assertEquals(0, ZORVObservabilityModule.new0(1));
  }

  @Test
  public void zeroConfigurationHandlesRaiseNullPointer() {
    NullPointerException q = assertThrows(NullPointerException.class, () -> ZORVQueueModule.new0(0));
    assertEquals("ZORVQueueConfig pointer is null", q.getMessage());
    NullPointerException o =
        assertThrows(NullPointerException.class, () -> ZORVObservabilityModule.new0(0));
    assertEquals("ZORVObservabilityConfig pointer is null", o.getMessage());
  }
}
