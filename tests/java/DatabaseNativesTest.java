import static org.junit.Assert.assertNotEquals;

import com.plaxen.zorv.database.ZORVDatabaseConfig;
import org.junit.Test;

/** The database configuration made and released through its natives. */
public class DatabaseNativesTest {
  @Test
  public void newAndFree() {
    long handle = ZORVDatabaseConfig.new0();
    assertNotEquals(0L, handle);
    ZORVDatabaseConfig.free0(handle);
    ZORVDatabaseConfig.free0(0);
    ZORVDatabaseConfig config = new ZORVDatabaseConfig();
    config.close();
    config.close();  // idempotent
  }
}
