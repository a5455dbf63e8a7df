import static org.junit.Assert.assertFalse;

import com.plaxen.zorv.fs.ZORVFileSystem;
import com.plaxen.zorv.hooks.ZORVHookBus;
import com.plaxen.zorv.log.ZORVLogger;
import com.plaxen.zorv.queue.ZORVQueueConfig;
import java.io.File;
import org.junit.Test;

/** File area, logger, hook bus and queue settings, made and released. */
public class FeatureNativesTest {
  @Test
  public void objectsAreCreatedAndReleasedWithoutTouchingTheDisk() {
    File dataDir = new File(".zor");
    assertFalse(dataDir.exists());
    try (ZORVFileSystem fs = new ZORVFileSystem();
        ZORVHookBus bus = new ZORVHookBus();
        ZORVQueueConfig queue = new ZORVQueueConfig();
        ZORVLogger logger = new ZORVLogger()) {
      assertFalse(fs.isClosed());
      assertFalse(bus.isClosed());
      assertFalse(queue.isClosed());
      assertFalse(logger.isClosed());
    }
    assertFalse("nothing was logged, so nothing was written", dataDir.exists());
  }
}
