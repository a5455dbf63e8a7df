import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.database.ZORVDatabaseConfig;
import org.junit.Test;

/** The database configuration, made and released once. */
public class DatabaseNativesTest {
  @Test
  public void newAndClose() {
    ZORVDatabaseConfig config = new ZORVDatabaseConfig();
    assertFalse(config.isClosed());
    config.close();
    config.close();  // idempotent
    assertTrue(config.isClosed());
  }
}
